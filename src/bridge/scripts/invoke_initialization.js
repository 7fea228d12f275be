// Defines __SHELL_INTERNALS__.postMessage, which sends one request to the
// shell. The invoke key lives only in this function's scope: it is never a
// property of any object a page can reach, and it never passes through a
// function a page can reach or replace.
//
// Requests go over the "ipc" URL scheme first. When a fetch or the reading of
// its reply fails (blocked scheme, content policy, network error), the page
// switches to the script message interface for the rest of its life and the
// failed request is sent again that way, so it is not lost.
//
// Every built-in used here after document start is taken at document start,
// before any page script runs, and called directly rather than looked up on
// an object. The key goes to the engine only inside a header record without
// a prototype (which the engine reads with no page code involved) or inside
// a text put together by concatenation. Promises are awaited with their
// constructor pinned, so neither a replaced Promise.prototype.then nor a
// replaced species ever receives the bridge's reply handlers.
//
// Before anything is sent, a request is checked for what neither channel can
// carry (a lone surrogate in the command or the payload, a payload nested
// deeper than the shell reads, a header name or value the shell refuses); such a call is rejected with a TypeError that
// says why, the same way on both channels.
;(function () {
  const invokeKey = __TEMPLATE_invoke_key__;
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const maxNesting = __TEMPLATE_max_json_nesting__;
  const internals = window.__SHELL_INTERNALS__;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const originalFetch = window.fetch;
  const OriginalHeaders = window.Headers;
  const OriginalPromise = window.Promise;
  const OriginalTypeError = window.TypeError;
  const isView = ArrayBuffer.isView;
  const arrayBufferByteLength = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  const uint8ArrayFrom = Uint8Array.from.bind(Uint8Array);
  const headersEntries = uncurry(OriginalHeaders.prototype.entries);
  const headersIteratorNext = uncurry(Object.getPrototypeOf(new OriginalHeaders().entries()).next);
  const headersGet = uncurry(OriginalHeaders.prototype.get);
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(window.Response.prototype, 'headers').get);
  const responseJson = uncurry(window.Response.prototype.json);
  const responseText = uncurry(window.Response.prototype.text);
  const responseArrayBuffer = uncurry(window.Response.prototype.arrayBuffer);
  const jsonStringify = JSON.stringify;
  const objectKeys = Object.keys;
  const defineProperty = Object.defineProperty;
  const createObject = Object.create;
  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const charCodeAt = uncurry(String.prototype.charCodeAt);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const toLowerCase = uncurry(String.prototype.toLowerCase);
  const regExpExec = uncurry(RegExp.prototype.exec);
  const postToHandler = window.ipc.postMessage;

  // Bytes the bridge may send as they are: a real ArrayBuffer or view on
  // one. `instanceof` would also take any object whose prototype a page set
  // to ArrayBuffer's (a Blob, a File), which fetch would then send as what
  // it really is; the original byteLength getter takes only a real one.
  function isBytes(value) {
    if (isView(value)) {
      return true;
    }
    try {
      arrayBufferByteLength(value);
      return true;
    } catch (e) {
      return false;
    }
  }

  // Header names the bridge sets itself on the scheme; a page's own header
  // of the same name (in any letter case) gives way.
  function isOwnHeader(name) {
    const lower = toLowerCase(name);
    return lower === 'content-type' || lower === 'shell-callback' || lower === 'shell-error' || lower === 'shell-invoke-key';
  }

  let customProtocolIpcFailed = false;

  function cannotSend(what) {
    return new OriginalTypeError(what + ' cannot be sent to the shell');
  }

  // At most 100 characters of a page's text in a message, as a JSON literal.
  function shown(text) {
    const literal = jsonStringify(text.length > 100 ? slice(text, 0, 100) + '...' : text);
    return literal === undefined ? '""' : literal;
  }

  // Whether `text` holds a surrogate that is not part of a pair.
  function hasLoneSurrogate(text) {
    for (let i = 0; i < text.length; i++) {
      const c = charCodeAt(text, i);
      if (c >= 0xd800 && c <= 0xdbff) {
        const next = charCodeAt(text, i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++;
          continue;
        }
        return true;
      }
      if (c >= 0xdc00 && c <= 0xdfff) {
        return true;
      }
    }
    return false;
  }

  // A \udXXX escape after an even run of backslashes: JSON.stringify writes
  // exactly the lone surrogates that way (pairs stay as they are).
  const loneSurrogateEscape = /(?:^|[^\\])(?:\\\\)*\\ud[89a-f][0-9a-f]{2}/;

  function jsonHasLoneSurrogate(json) {
    return indexOf(json, '\\ud') >= 0 && regExpExec(loneSurrogateEscape, json) !== null;
  }

  // An HTTP token: letters, digits and !#$%&'*+-.^_`|~.
  function isHeaderName(name) {
    if (name.length === 0) {
      return false;
    }
    for (let i = 0; i < name.length; i++) {
      const c = charCodeAt(name, i);
      const alnum = (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
      if (!alnum && indexOf("!#$%&'*+-.^_`|~", name[i]) < 0) {
        return false;
      }
    }
    return true;
  }

  // Tabs and the characters from space to tilde only.
  function isHeaderValue(value) {
    for (let i = 0; i < value.length; i++) {
      const c = charCodeAt(value, i);
      if (c !== 0x09 && (c < 0x20 || c > 0x7e)) {
        return false;
      }
    }
    return true;
  }

  // The page's option headers (a Headers object, a list of pairs or a plain
  // object) as a checked list of [name, value] strings.
  function headerPairs(headers) {
    const pairs = [];
    if (headers === undefined || headers === null) {
      return pairs;
    }
    if (headers instanceof OriginalHeaders) {
      const entries = headersEntries(headers);
      for (let r = headersIteratorNext(entries); !r.done; r = headersIteratorNext(entries)) {
        pairs[pairs.length] = [r.value[0], r.value[1]];
      }
    } else if (isArray(headers)) {
      for (let i = 0; i < headers.length; i++) {
        const pair = headers[i];
        pairs[pairs.length] = [`${pair[0]}`, `${pair[1]}`];
      }
    } else {
      const names = objectKeys(headers);
      for (let i = 0; i < names.length; i++) {
        pairs[pairs.length] = [names[i], `${headers[names[i]]}`];
      }
    }
    for (let i = 0; i < pairs.length; i++) {
      const name = pairs[i][0];
      const value = pairs[i][1];
      if (!isHeaderName(name)) {
        throw cannotSend('The header name ' + shown(name) + ' is not a valid header name and');
      }
      if (!isHeaderValue(value)) {
        throw cannotSend('The value of the header ' + name + ' holds a character other than a tab or space to tilde and');
      }
    }
    return pairs;
  }

  // Everything both channels need, checked once.
  function prepare(message) {
    const cmd = `${message.cmd}`;
    if (hasLoneSurrogate(cmd)) {
      throw cannotSend('The command holds a lone surrogate (it is not well-formed Unicode) and');
    }
    const options = message.options;
    const headers = headerPairs(options === undefined || options === null ? undefined : options.headers);
    const payload = message.payload;
    const bytes = isBytes(payload);
    // Lists of byte values travel as bytes over the scheme but as JSON in a
    // script message; their JSON text is checked either way.
    let json;
    if (!bytes) {
      json = processIpcMessage.toJson(payload, maxNesting);
      if (json === undefined) {
        json = '{}';
      } else if (jsonHasLoneSurrogate(json)) {
        throw cannotSend('The payload holds a string with a lone surrogate (it is not well-formed Unicode) and');
      }
    }
    return { cmd: cmd, callback: message.callback, error: message.error, headers: headers, payload: payload, json: json };
  }

  // Pins a promise's constructor to the original, so that awaiting it looks
  // up nothing a page can replace.
  const pinnedConstructor = createObject(null);
  pinnedConstructor.value = OriginalPromise;
  freeze(pinnedConstructor);
  function pinned(promise) {
    defineProperty(promise, 'constructor', pinnedConstructor);
    return promise;
  }

  // The message text is put together here rather than by serialising one
  // object that holds the key: serialising runs page code on every object it
  // meets. The parts are checked JSON texts already.
  function sendAsScriptMessage(request) {
    const headers = createObject(null);
    for (let i = 0; i < request.headers.length; i++) {
      headers[request.headers[i][0]] = request.headers[i][1];
    }
    let payload = request.json;
    if (payload === undefined) {
      payload = processIpcMessage.toJson(request.payload);
    }
    const text =
      '{"cmd":' + jsonStringify(request.cmd) +
      ',"callback":' + request.callback +
      ',"error":' + request.error +
      ',"options":{"headers":' + jsonStringify(headers) +
      ',"customProtocolIpcBlocked":' + (customProtocolIpcFailed ? 'true' : 'false') + '}' +
      ',"payload":' + payload +
      ',"__SHELL_INVOKE_KEY__":' + jsonStringify(invokeKey) + '}';
    postToHandler(text);
  }

  // What fetch is given: the body and a header record with the key. Built
  // before anything is sent, so that a payload whose bytes cannot be read
  // fails the call at once.
  function schemeInit(request) {
    const payload = request.payload;
    let body = request.json;
    let contentType = 'application/json';
    if (isArray(payload) || isBytes(payload)) {
      contentType = 'application/octet-stream';
      // A plain array of byte values would otherwise go out as its text form.
      body = isArray(payload) ? uint8ArrayFrom(payload) : payload;
    }
    // No prototype: the engine reads a record like this one through its own
    // properties alone, where a Headers object or a list would be read
    // through iterators that a page can replace.
    const headers = createObject(null);
    for (let i = 0; i < request.headers.length; i++) {
      const name = request.headers[i][0];
      const value = request.headers[i][1];
      if (isOwnHeader(name)) {
        continue;
      }
      headers[name] = name in headers ? headers[name] + ', ' + value : value;
    }
    headers['Content-Type'] = contentType;
    headers['Shell-Callback'] = '' + request.callback;
    headers['Shell-Error'] = '' + request.error;
    headers['Shell-Invoke-Key'] = invokeKey;
    // No prototype either: the engine reads every member of the init object.
    const init = createObject(null);
    init.method = 'POST';
    init.body = body;
    init.headers = headers;
    return init;
  }

  async function sendOverScheme(request, init) {
    const { cmd, callback, error } = request;
    let reply;
    try {
      const response = await pinned(originalFetch(internals.convertFileSrc(cmd, 'ipc'), init));
      const replyHeaders = responseHeaders(response);
      const id = headersGet(replyHeaders, 'Shell-Response') === 'ok' ? callback : error;
      let type = headersGet(replyHeaders, 'Content-Type') || '';
      const comma = indexOf(type, ',');
      if (comma >= 0) {
        type = slice(type, 0, comma);
      }
      let read;
      if (type === 'application/json') {
        read = responseJson(response);
      } else if (type === 'text/plain') {
        read = responseText(response);
      } else {
        read = responseArrayBuffer(response);
      }
      reply = { id: id, value: await pinned(read) };
    } catch (reason) {
      // Only a failed fetch or body read lands here, never an exception from
      // the page's own callback, so a request is never sent twice.
      if (!customProtocolIpcFailed) {
        customProtocolIpcFailed = true;
        console.warn(
          'The request over the ipc URL scheme failed; the bridge now uses the script message interface instead.',
          reason
        );
      }
      try {
        sendAsScriptMessage(request);
      } catch (e) {
        // Not sent either way: the call fails rather than waiting forever.
        internals.runCallback(error, e);
      }
      return;
    }
    internals.runCallback(reply.id, reply.value);
  }

  function postMessage(message) {
    const request = prepare(message);
    // A path of "." or ".." does not survive as an address (it is resolved
    // away), so those two commands always go as script messages.
    const useScheme =
      !customProtocolIpcFailed &&
      (osName !== 'android' || request.cmd === fetchChannelDataCommand) &&
      request.cmd !== '.' &&
      request.cmd !== '..';
    if (useScheme) {
      sendOverScheme(request, schemeInit(request));
    } else {
      sendAsScriptMessage(request);
    }
  }

  defineProperty(internals, 'postMessage', { value: postMessage });
})();
