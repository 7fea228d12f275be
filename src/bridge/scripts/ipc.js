// The dispatcher: routes every outgoing request by the page pattern. Only the
// direct pattern ("brownfield") is served; the relay through an isolated
// frame is not part of this shell.
;(function () {
  const internals = window.__SHELL_INTERNALS__;

  function ipc(message) {
    const descriptor = internals.__SHELL_PATTERN__;
    const pattern = descriptor ? descriptor.pattern : undefined;
    if (pattern === 'brownfield') {
      internals.postMessage(message);
      return;
    }
    if (pattern === 'error') {
      console.error(
        'The bridge pattern was found, but it was an error. Check the other log messages for the cause.'
      );
    } else {
      console.error('The bridge found no pattern it understands, so the request was dropped.');
    }
  }

  Object.defineProperty(internals, 'ipc', { value: Object.freeze(ipc) });
})();
