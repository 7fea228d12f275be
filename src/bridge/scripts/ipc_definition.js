// The web view host's own script, run before every other injected script:
// window.ipc hands a text to the engine's script message handler "ipc". The
// object is frozen and the property is read-only and not configurable, so a
// page can neither replace nor extend it.
;(function () {
  function postMessage(text) {
    window.webkit.messageHandlers.ipc.postMessage(text);
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: postMessage })
  });
})();
