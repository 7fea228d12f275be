// Page script of the "path" group (run inside a function scope): the path
// separator and delimiter of this system.
Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', {
  value: { sep: __TEMPLATE_sep__, delimiter: __TEMPLATE_delimiter__ }
});
