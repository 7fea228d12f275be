// Page script of the "window" group (run inside a function scope): a press in
// a region marked with data-shell-drag-region moves the window, a double
// click toggles maximization.
//
// Attribute values: "" or "true" mark the element itself (only a press on
// that very element counts), "deep" the element and everything inside it,
// "false" blocks dragging here and for every element further out.
const osName = __TEMPLATE_os_name__;
const attributeName = 'data-shell-drag-region';
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);

function isClickable(element) {
  if (clickableTags.has(element.tagName)) {
    return true;
  }
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable !== 'false') {
    return true;
  }
  const tabIndex = element.getAttribute('tabindex');
  if (tabIndex !== null && tabIndex !== '-1') {
    return true;
  }
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.has(role);
}

// Walks from the press target outwards; the first element that decides wins.
function isInDragRegion(event) {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) {
      continue;
    }
    const value = element.getAttribute(attributeName);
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
  return window.__SHELL_INTERNALS__.invoke('plugin:window|' + command);
}

// Where the second press of a double click happened; the maximize toggle of
// "macos" waits for the release at exactly that position.
let pendingToggle = null;

document.addEventListener('mousedown', function (event) {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !isInDragRegion(event)) {
    return;
  }
  if (osName === 'macos' && event.detail === 2) {
    pendingToggle = { x: event.clientX, y: event.clientY };
    return;
  }
  event.preventDefault();
  event.stopImmediatePropagation();
  invokeWindowCommand(event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging');
});

if (osName === 'macos') {
  document.addEventListener('mouseup', function (event) {
    if (event.button !== 0) {
      return;
    }
    const pressed = pendingToggle;
    pendingToggle = null;
    if (
      event.detail === 2 &&
      pressed !== null &&
      event.clientX === pressed.x &&
      event.clientY === pressed.y &&
      isInDragRegion(event)
    ) {
      invokeWindowCommand('internal_toggle_maximize');
    }
  });
}
