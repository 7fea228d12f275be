// The core of the bridge: the callback registry, invoke() and the URL builder.
;(function () {
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const internals = window.__SHELL_INTERNALS__;

  function define(name, value) {
    Object.defineProperty(internals, name, { value: value });
  }

  // Every built-in used after document start is taken now, before any page
  // script runs, and called directly: a page that replaces Map.prototype.get,
  // encodeURIComponent or the Promise constructor never sees an id, a
  // callback or a command on its way through the bridge.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const OriginalMap = Map;
  const OriginalPromise = Promise;
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapHas = uncurry(Map.prototype.has);
  const mapDelete = uncurry(Map.prototype.delete);
  const encode = encodeURIComponent;
  const startInterval = setInterval;
  const stopInterval = clearInterval;

  // Ids are random rather than counted so that a reply meant for a previous
  // page (after a reload) is unlikely to hit a callback of the current one.
  // The random source is taken at document start, so a page cannot make the
  // ids predictable by replacing it. Ids are drawn 64 at a time into a buffer
  // no page script can reach: one call into the random source serves 32
  // invokes instead of two calls and two arrays for each.
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  // (The batch's size is a constant: its length getter is the page's to
  // replace.)
  const idBatchSize = 64;
  const idBatch = new Uint32Array(idBatchSize);
  let nextId = idBatchSize;
  function randomId() {
    if (nextId === idBatchSize) {
      getRandomValues(idBatch);
      nextId = 0;
    }
    return idBatch[nextId++];
  }

  const callbacks = new OriginalMap();

  function unregisterCallback(id) {
    mapDelete(callbacks, id);
  }

  // An id still registered is never handed out again: with thousands of
  // requests in flight two equal random ids would otherwise happen, and one
  // request would get the other's reply while its own promise never settled.
  function transformCallback(callback, once) {
    let id = randomId();
    while (mapHas(callbacks, id)) {
      id = randomId();
    }
    mapSet(callbacks, id, function (data) {
      if (once) {
        unregisterCallback(id);
      }
      return callback ? callback(data) : undefined;
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = mapGet(callbacks, id);
    if (callback) {
      return callback(data);
    }
    console.warn(
      'No callback is registered under the id ' + id + '. This can happen when the page was reloaded ' +
        'while the shell was still working on an asynchronous operation.'
    );
    return undefined;
  }

  function convertFileSrc(filePath, protocol) {
    if (protocol === undefined) {
      protocol = 'asset';
    }
    const path = encode(filePath);
    if (osName === 'windows' || osName === 'android') {
      return protocolScheme + '://' + protocol + '.localhost/' + path;
    }
    return protocol + '://localhost/' + path;
  }

  // Requests made before the dispatcher exists wait here and go out in order
  // once it does.
  const queued = [];
  let pollTimer = null;

  function whenDispatcherReady(send) {
    if (typeof internals.ipc === 'function') {
      send();
      return;
    }
    queued[queued.length] = send;
    if (pollTimer !== null) {
      return;
    }
    pollTimer = startInterval(function () {
      if (typeof internals.ipc !== 'function') {
        return;
      }
      stopInterval(pollTimer);
      pollTimer = null;
      const waiting = queued.length;
      for (let i = 0; i < waiting; i++) {
        queued[i]();
      }
      queued.length = 0;
    }, 50);
  }

  function invoke(cmd, payload, options) {
    if (payload === undefined) {
      payload = {};
    }
    return new OriginalPromise(function (resolve, reject) {
      const callback = transformCallback(function (reply) {
        resolve(reply);
        unregisterCallback(error);
      }, true);
      const error = transformCallback(function (reason) {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      const message = { cmd: cmd, callback: callback, error: error, payload: payload, options: options };
      whenDispatcherReady(function () {
        try {
          internals.ipc(message);
        } catch (e) {
          // The request could not be sent at all (a payload that cannot be
          // serialised, a lone surrogate, an invalid header): no reply will
          // come, so the call fails now.
          unregisterCallback(callback);
          unregisterCallback(error);
          reject(e);
        }
      });
    });
  }

  define('callbacks', callbacks);
  define('transformCallback', transformCallback);
  define('unregisterCallback', unregisterCallback);
  define('runCallback', runCallback);
  define('convertFileSrc', convertFileSrc);
  define('invoke', invoke);
})();
