// Zoom hot keys, when the web view enables them: the command key ("macos")
// or the control key (elsewhere) with "-", "=" / "+" and "0", and the wheel
// with the control key held. The level lives per page, between 0.2 and 10.
;(function () {
  const osName = __TEMPLATE_os_name__;
  const minimum = 0.2;
  const maximum = 10;
  const step = 0.2;
  let level = 1;

  // Taken now, before any page script runs.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const getter = (prototype, name) => uncurry(Object.getOwnPropertyDescriptor(prototype, name).get);
  const min = Math.min;
  const max = Math.max;
  const invoke = window.__SHELL_INTERNALS__.invoke;
  const metaKey = getter(KeyboardEvent.prototype, 'metaKey');
  const ctrlKey = getter(KeyboardEvent.prototype, 'ctrlKey');
  const key = getter(KeyboardEvent.prototype, 'key');
  const wheelCtrlKey = getter(MouseEvent.prototype, 'ctrlKey');
  const deltaY = getter(WheelEvent.prototype, 'deltaY');
  const preventDefault = uncurry(Event.prototype.preventDefault);
  const OriginalKeyboardEvent = KeyboardEvent;
  const OriginalWheelEvent = WheelEvent;

  function setLevel(next) {
    level = min(maximum, max(minimum, next));
    invoke('plugin:webview|set_webview_zoom', { value: level });
  }

  window.addEventListener('keydown', function (event) {
    // An event a page made up may be of another kind: no key to read.
    if (!(event instanceof OriginalKeyboardEvent)) {
      return;
    }
    const held = osName === 'macos' ? metaKey(event) : ctrlKey(event);
    if (!held) {
      return;
    }
    const pressed = key(event);
    if (pressed === '-') {
      setLevel(level - step);
    } else if (pressed === '=' || pressed === '+') {
      setLevel(level + step);
    } else if (pressed === '0') {
      setLevel(1);
    }
  });

  // Not passive: the default scrolling must be cancellable.
  window.addEventListener(
    'mousewheel',
    function (event) {
      if (!(event instanceof OriginalWheelEvent) || !wheelCtrlKey(event)) {
        return;
      }
      preventDefault(event);
      setLevel(deltaY(event) < 0 ? level + step : level - step);
    },
    { passive: false }
  );
})();
