// Zoom hot keys, when the web view enables them: the command key ("macos")
// or the control key (elsewhere) with "-", "=" / "+" and "0", and the wheel
// with the control key held. The level lives per page, between 0.2 and 10.
;(function () {
  const osName = __TEMPLATE_os_name__;
  const minimum = 0.2;
  const maximum = 10;
  const step = 0.2;
  let level = 1;

  function setLevel(next) {
    level = Math.min(maximum, Math.max(minimum, next));
    window.__SHELL_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: level });
  }

  window.addEventListener('keydown', function (event) {
    const held = osName === 'macos' ? event.metaKey : event.ctrlKey;
    if (!held) {
      return;
    }
    if (event.key === '-') {
      setLevel(level - step);
    } else if (event.key === '=' || event.key === '+') {
      setLevel(level + step);
    } else if (event.key === '0') {
      setLevel(1);
    }
  });

  // Not passive: the default scrolling must be cancellable.
  window.addEventListener(
    'mousewheel',
    function (event) {
      if (!event.ctrlKey) {
        return;
      }
      event.preventDefault();
      setLevel(event.deltaY < 0 ? level + step : level - step);
    },
    { passive: false }
  );
})();
