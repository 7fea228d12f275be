// Defines __SHELL_INTERNALS__.postMessage, which sends one request to the
// shell. The invoke key lives only in this function's scope: it is never a
// property of any object a page can reach.
//
// Requests go over the "ipc" URL scheme first. When a fetch or the reading of
// its reply fails (blocked scheme, content policy, network error), the page
// switches to the script message interface for the rest of its life and the
// failed request is sent again that way, so it is not lost.
;(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const internals = window.__SHELL_INTERNALS__;

  let customProtocolIpcFailed = false;

  // Header lists and Headers objects become a plain name -> value object,
  // the only form a script message carries.
  function headersAsObject(headers) {
    if (headers instanceof Headers) {
      return Object.fromEntries(headers.entries());
    }
    if (Array.isArray(headers)) {
      const object = {};
      for (const [name, value] of headers) {
        object[name] = value;
      }
      return object;
    }
    return headers;
  }

  function sendAsScriptMessage(message) {
    const options = Object.assign({}, message.options, { customProtocolIpcBlocked: customProtocolIpcFailed });
    if (options.headers !== undefined && options.headers !== null) {
      options.headers = headersAsObject(options.headers);
    }
    const { data } = processIpcMessage({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      options: options,
      payload: message.payload,
      __SHELL_INVOKE_KEY__: invokeKey
    });
    window.ipc.postMessage(data);
  }

  function sendOverScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    // A plain array of byte values would otherwise go out as its text form.
    const body = Array.isArray(data) ? Uint8Array.from(data) : data;
    const headers = new Headers(options && options.headers ? options.headers : undefined);
    headers.set('Content-Type', contentType);
    headers.set('Shell-Callback', String(callback));
    headers.set('Shell-Error', String(error));
    headers.set('Shell-Invoke-Key', invokeKey);

    fetch(internals.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: body, headers: headers })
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
