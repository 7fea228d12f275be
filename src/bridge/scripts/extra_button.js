// A press or release of the back or forward button, dispatched as the page's
// mouse event at the element under the pointer.
(() => {
  const x = __RAW_x__, y = __RAW_y__;
  const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
  if (!target) return;
  const event = new MouseEvent(__RAW_type__, {
    bubbles: true, cancelable: true, composed: true, view: window,
    detail: __RAW_detail__,
    button: __RAW_button__, buttons: __RAW_buttons__,
    clientX: x, clientY: y, screenX: window.screenX + x, screenY: window.screenY + y,
    ctrlKey: __RAW_ctrl__, metaKey: __RAW_meta__, shiftKey: __RAW_shift__, altKey: __RAW_alt__
  });
  // Page, layer and the short names all give the position in the view.
  for (const [name, value] of [["x", x], ["layerX", x], ["pageX", x], ["y", y], ["layerY", y], ["pageY", y]])
    Object.defineProperty(event, name, { value, enumerable: true });
  target.dispatchEvent(event);
})();
