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
  const OriginalArrayBuffer = ArrayBuffer;
  const OriginalMap = Map;
  const OriginalUint8Array = Uint8Array;
  const mapEntries = Function.prototype.call.bind(Map.prototype.entries);
  const OriginalWeakMap = WeakMap;
  const OriginalTypeError = TypeError;
  const weakMapGet = Function.prototype.call.bind(WeakMap.prototype.get);
  const weakMapSet = Function.prototype.call.bind(WeakMap.prototype.set);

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
  // with a TypeError. Each container's depth is noted under the container; a
  // value's depth is that of its holder (which the serialiser passes as
  // `this`) plus one. The check costs one lookup per container and none per
  // character.
  function toJson(value, maxNesting) {
    if (maxNesting === undefined) {
      return stringify(value, convert);
    }
    const depths = new OriginalWeakMap();
    return stringify(value, function (key, item) {
      const result = convert(key, item);
      if (result !== null && typeof result === 'object') {
        const depth = (weakMapGet(depths, this) || 0) + 1;
        if (depth > maxNesting) {
          throw new OriginalTypeError(
            'The payload is nested deeper than ' + maxNesting + ' levels and cannot be sent to the shell'
          );
        }
        weakMapSet(depths, result, depth);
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
