// Page script of the "window" group (run inside a function scope): a press in
// a region marked with data-shell-drag-region moves the window, a double
// click toggles maximization.
//
// Attribute values: "" or "true" mark the element itself (only a press on
// that very element counts), "deep" the element and everything inside it,
// "false" blocks dragging here and for every element further out.
const osName = __TEMPLATE_os_name__;
const attributeName = 'data-shell-drag-region';

// What the handlers use is taken now, before any page script runs, so that a
// page replacing a method or a getter of the DOM cannot change which presses
// start a drag.
const uncurry = Function.prototype.bind.bind(Function.prototype.call);
const getter = (prototype, name) => uncurry(Object.getOwnPropertyDescriptor(prototype, name).get);
const OriginalHTMLElement = HTMLElement;
const OriginalMouseEvent = MouseEvent;
const setHas = uncurry(Set.prototype.has);
const getAttribute = uncurry(Element.prototype.getAttribute);
const tagName = getter(Element.prototype, 'tagName');
const composedPath = uncurry(Event.prototype.composedPath);
const preventDefault = uncurry(Event.prototype.preventDefault);
const stopImmediatePropagation = uncurry(Event.prototype.stopImmediatePropagation);
const button = getter(MouseEvent.prototype, 'button');
const clientX = getter(MouseEvent.prototype, 'clientX');
const clientY = getter(MouseEvent.prototype, 'clientY');
const detail = getter(UIEvent.prototype, 'detail');
const invoke = window.__SHELL_INTERNALS__.invoke;
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isClickable(element) {
  if (setHas(clickableTags, tagName(element))) {
    return true;
  }
  const editable = getAttribute(element, 'contenteditable');
  if (editable !== null && editable !== 'false') {
    return true;
  }
  const tabIndex = getAttribute(element, 'tabindex');
  if (tabIndex !== null && tabIndex !== '-1') {
    return true;
  }
  const role = getAttribute(element, 'role');
  return role !== null && setHas(clickableRoles, role);
}

// Walks from the press target outwards; the first element that decides wins.
function isInDragRegion(event) {
  const path = composedPath(event);
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof OriginalHTMLElement)) {
      continue;
    }
    const value = getAttribute(element, attributeName);
    if (value === 'false') {
      return false;
    }
    if (value === 'deep') {
      return true;
    }
    if (value === '' || value === 'true') {
      return i === 0;
    }
    // No attribute (or a value with no meaning): an unmarked clickable
    // element keeps the press for itself, anything else is passed over.
    if (isClickable(element)) {
      return false;
    }
  }
  return false;
}

function invokeWindowCommand(command) {
  return invoke('plugin:window|' + command);
}

// Where the second press of a double click happened; the maximize toggle of
// "macos" waits for the release at exactly that position.
let pendingToggle = null;

document.addEventListener('mousedown', function (event) {
  // An event a page made up may be of another kind: no button to read.
  if (!(event instanceof OriginalMouseEvent)) {
    return;
  }
  if (button(event) !== 0 || (detail(event) !== 1 && detail(event) !== 2) || !isInDragRegion(event)) {
    return;
  }
  if (osName === 'macos' && detail(event) === 2) {
    pendingToggle = { x: clientX(event), y: clientY(event) };
    return;
  }
  preventDefault(event);
  stopImmediatePropagation(event);
  invokeWindowCommand(detail(event) === 2 ? 'internal_toggle_maximize' : 'start_dragging');
});

if (osName === 'macos') {
  document.addEventListener('mouseup', function (event) {
    if (!(event instanceof OriginalMouseEvent) || button(event) !== 0) {
      return;
    }
    const pressed = pendingToggle;
    pendingToggle = null;
    if (
      detail(event) === 2 &&
      pressed !== null &&
      clientX(event) === pressed.x &&
      clientY(event) === pressed.y &&
      isInDragRegion(event)
    ) {
      invokeWindowCommand('internal_toggle_maximize');
    }
  });
}
