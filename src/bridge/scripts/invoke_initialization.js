// Defines __SHELL_INTERNALS__.postMessage, which sends one request to the
// shell. The invoke key lives only in this function's scope: it is never a
// property of any object a page can reach.
//
// Requests go over the "ipc" URL scheme first. When a fetch or the reading of
// its reply fails (blocked scheme, content policy, network error), the page
// switches to the script message interface for the rest of its life and the
// failed request is sent again that way, so it is not lost.
//
// Everything that touches the key is taken from the page at document start,
// before any page script runs: a page that later replaces fetch, Headers,
// JSON or the message handler, or adds getters to Object.prototype, never
// gets to see the key. What handles only the page's own data (its payload,
// its option headers, the reply) may still go through the page's globals.
;(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const internals = window.__SHELL_INTERNALS__;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const originalFetch = window.fetch;
  const OriginalHeaders = window.Headers;
  const headersSet = uncurry(OriginalHeaders.prototype.set);
  const headersEntries = uncurry(OriginalHeaders.prototype.entries);
  const jsonStringify = JSON.stringify;
  const objectAssign = Object.assign;
  const objectFromEntries = Object.fromEntries;
  const isArray = Array.isArray;
  const postToHandler = window.ipc.postMessage;

  let customProtocolIpcFailed = false;

  // Header lists and Headers objects become a plain name -> value object,
  // the only form a script message carries.
  function headersAsObject(headers) {
    if (headers instanceof OriginalHeaders) {
      return objectFromEntries(headersEntries(headers));
    }
    if (isArray(headers)) {
      const object = {};
      for (const [name, value] of headers) {
        object[name] = value;
      }
      return object;
    }
    return headers;
  }

  // The message text is put together here rather than by serialising one
  // object that holds the key: serialising runs page code (toJSON, the
  // __SHELL_TO_IPC_KEY__ conversion) on every object it meets, the whole
  // message included. Only the page's own parts go through that.
  function sendAsScriptMessage(message) {
    const options = objectAssign({}, message.options, { customProtocolIpcBlocked: customProtocolIpcFailed });
    if (options.headers !== undefined && options.headers !== null) {
      options.headers = headersAsObject(options.headers);
    }
    const toJson = processIpcMessage.toJson;
    const payload = toJson(message.payload);
    const text =
      '{"cmd":' + toJson(message.cmd) +
      ',"callback":' + toJson(message.callback) +
      ',"error":' + toJson(message.error) +
      ',"options":' + toJson(options) +
      (payload === undefined ? '' : ',"payload":' + payload) +
      ',"__SHELL_INVOKE_KEY__":' + jsonStringify(invokeKey) + '}';
    postToHandler(text);
  }

  function sendOverScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    // A plain array of byte values would otherwise go out as its text form.
    const body = isArray(data) ? Uint8Array.from(data) : data;
    const headers = new OriginalHeaders(options && options.headers ? options.headers : undefined);
    headersSet(headers, 'Content-Type', contentType);
    headersSet(headers, 'Shell-Callback', '' + callback);
    headersSet(headers, 'Shell-Error', '' + error);
    headersSet(headers, 'Shell-Invoke-Key', invokeKey);

    // No prototype: the engine reads every member of the request's init
    // object, and a getter on Object.prototype would receive it as `this`.
    const init = { __proto__: null, method: 'POST', body: body, headers: headers };
    originalFetch(internals.convertFileSrc(cmd, 'ipc'), init)
      .then(function (response) {
        const id = response.headers.get('Shell-Response') === 'ok' ? callback : error;
        const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
        let read;
        if (contentType === 'application/json') {
          read = response.json();
        } else if (contentType === 'text/plain') {
          read = response.text();
        } else {
          read = response.arrayBuffer();
        }
        return read.then(function (value) {
          return { id: id, value: value };
        });
      })
      .then(
        function (reply) {
          internals.runCallback(reply.id, reply.value);
        },
        // Only a failed fetch or body read lands here, never an exception
        // from the page's own callback, so a request is never sent twice.
        function (reason) {
          if (!customProtocolIpcFailed) {
            customProtocolIpcFailed = true;
            console.warn(
              'The request over the ipc URL scheme failed; the bridge now uses the script message interface instead.',
              reason
            );
          }
          sendAsScriptMessage(message);
        }
      );
  }

  function postMessage(message) {
    const useScheme =
      !customProtocolIpcFailed && (osName !== 'android' || message.cmd === fetchChannelDataCommand);
    if (useScheme) {
      sendOverScheme(message);
    } else {
      sendAsScriptMessage(message);
    }
  }

  Object.defineProperty(internals, 'postMessage', { value: postMessage });
})();
