// Creates the bridge object. Every later script adds its members to it by
// property definition, so a page can neither replace nor delete them.
;(function () {
  Object.defineProperty(window, 'isShell', { value: true });
  if (!('__SHELL_INTERNALS__' in window)) {
    const internals = {};
    Object.defineProperty(internals, 'plugins', { value: {} });
    Object.defineProperty(window, '__SHELL_INTERNALS__', { value: internals });
  }
})();
