// Turns a value into what a request carries: byte containers and arrays go as
// they are (as bytes), everything else as JSON text. Inside JSON a Map becomes
// a plain object, a Uint8Array or ArrayBuffer an array of its byte values, and
// an object with a __SHELL_TO_IPC_KEY__ member the result of calling it.
function processIpcMessage(message) {
  if (message instanceof ArrayBuffer || ArrayBuffer.isView(message) || Array.isArray(message)) {
    return { contentType: 'application/octet-stream', data: message };
  }
  const data = JSON.stringify(message, function (_key, value) {
    if (value !== null && typeof value === 'object') {
      if ('__SHELL_TO_IPC_KEY__' in value) {
        return value.__SHELL_TO_IPC_KEY__();
      }
      if (value instanceof Map) {
        return Object.fromEntries(value.entries());
      }
      if (value instanceof Uint8Array) {
        return Array.from(value);
      }
      if (value instanceof ArrayBuffer) {
        return Array.from(new Uint8Array(value));
      }
    }
    return value;
  });
  return { contentType: 'application/json', data: data };
}
