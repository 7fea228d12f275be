// Turns a value into what a request carries: byte containers and arrays go as
// they are (as bytes), everything else as JSON text. Inside JSON a Map becomes
// a plain object, a Uint8Array or ArrayBuffer an array of its byte values, and
// an object with a __SHELL_TO_IPC_KEY__ member the result of calling it.
//
// An expression: the function, with the globals it relies on taken when the
// enclosing script runs (at document start). `toJson` is the JSON form alone,
// whatever the value, optionally with a limit on its nesting.
(function () {
  const stringify = JSON.stringify;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arrayFrom = Array.from;
  const fromEntries = Object.fromEntries;
  const createObject = Object.create;
  const OriginalArrayBuffer = ArrayBuffer;
  const OriginalMap = Map;
  const OriginalUint8Array = Uint8Array;
  const mapEntries = Function.prototype.call.bind(Map.prototype.entries);
  const OriginalTypeError = TypeError;

  function convert(_key, value) {
    if (value !== null && typeof value === 'object') {
      if ('__SHELL_TO_IPC_KEY__' in value) {
        return value.__SHELL_TO_IPC_KEY__();
      }
      if (value instanceof OriginalMap) {
        return fromEntries(mapEntries(value));
      }
      if (value instanceof OriginalUint8Array) {
        return arrayFrom(value);
      }
      if (value instanceof OriginalArrayBuffer) {
        return arrayFrom(new OriginalUint8Array(value));
      }
    }
    return value;
  }

  // With `maxNesting`, a value whose arrays and objects nest deeper fails
  // with a TypeError. The serialiser walks the value depth first and passes
  // each value's holder as `this`, so the containers on the way from the top
  // to the current value form a stack: the holder is on it, and whatever
  // lies above the holder has been written completely. A value's depth is
  // the holder's place on the stack plus one. The check costs a push and a
  // pop per container, none per character, and nothing is left behind.
  function toJson(value, maxNesting) {
    if (maxNesting === undefined) {
      return stringify(value, convert);
    }
    // Without a prototype, so that storing into it never meets an indexed
    // setter a page put on Array.prototype.
    const path = createObject(null);
    let height = 0;
    return stringify(value, function (key, item) {
      const result = convert(key, item);
      if (result !== null && typeof result === 'object') {
        // The outermost call's holder is the serialiser's own wrapper, which
        // is never on the stack: everything is popped and the depth is 1.
        while (height > 0 && path[height - 1] !== this) {
          height--;
        }
        if (height + 1 > maxNesting) {
          throw new OriginalTypeError(
            'The payload is nested deeper than ' + maxNesting + ' levels and cannot be sent to the shell'
          );
        }
        path[height] = result;
        height++;
      }
      return result;
    });
  }

  function processIpcMessage(message) {
    if (message instanceof OriginalArrayBuffer || isView(message) || isArray(message)) {
      return { contentType: 'application/octet-stream', data: message };
    }
    return { contentType: 'application/json', data: toJson(message) };
  }
  processIpcMessage.toJson = toJson;
  return processIpcMessage;
})()
