// The web view host's own script, run before every other injected script:
// window.ipc hands a text to the engine's script message handler "ipc". The
// object is frozen and the property is read-only and not configurable, so a
// page can neither replace nor extend it. The handler and its postMessage are
// taken now, before any page script runs, so a page that replaces
// window.webkit or the handler's postMessage never receives the texts (they
// carry the invoke key).
;(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  const send = handler ? handler.postMessage.bind(handler) : null;
  function postMessage(text) {
    if (send === null) {
      throw new Error('The script message handler "ipc" is missing.');
    }
    send(text);
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: postMessage })
  });
})();
