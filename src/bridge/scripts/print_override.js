// Page script of the "webview" group (run inside a function scope): printing
// is the shell's job. A plain assignment, so the page may still replace it.
window.print = function () {
  return window.__SHELL_INTERNALS__.invoke('plugin:webview|print');
};
