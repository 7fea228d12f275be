// The bridge against a hostile page in the real engine: a page that wraps
// every function it can reach never sees the invoke key nor a bridge
// callback, every call settles the same way on both channels, and no frame
// can crash the shell or flood its output.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/support/bridge_tap.hpp"
#include "engine/support/harness.hpp"

namespace kelmora::test {
namespace {

using nlohmann::json;

constexpr std::string_view kOutcome =
    "const outcome = async (p) => { try { return { ok: await p }; } catch (e) {"
    " return { error: e instanceof Error ? e.name + ': ' + e.message : e }; } };"
    // No spreading: that would go through the page's (replaced) iterators.
    "const invoke = (cmd, payload, options) => window.__SHELL_INTERNALS__.invoke(cmd, payload, options);"
    // A call that has not settled after a few seconds never will.
    "const settled = (p) => Promise.race([outcome(p),"
    " new Promise((r) => setTimeout(() => r('pending'), 4000))]);";

constexpr std::string_view kBlockingPolicy = "connect-src 'self'";

// The timeout is long: right after a flood the shell may still be reading
// it, slowly under the sanitizers, before the page's answer gets through.
json run_async(ShellUnderTest& s, const std::string& body, std::chrono::milliseconds timeout = 20s) {
  return s.eval_async_json(std::string(kOutcome) + body, timeout);
}

std::string page(const std::string& head, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=utf-8><title>hostile</title>" + head + "</head><body>" + body +
         "</body></html>";
}

// A page script that replaces every function it can reach from the global
// object (own and inherited members, getters and setters, the prototypes of
// the iterators, Reflect) by a proxy, all but the constructor links. While recording, each proxy notes its
// name and every string in its receiver, its arguments and its result (Headers
// objects read through the original entries, objects to a small depth).
// Everything the recorder itself uses was taken before the first
// replacement.
constexpr std::string_view kWrapEverything = R"(<script>
(() => {
  const R = Reflect, apply = R.apply, construct = R.construct, ownKeys = R.ownKeys;
  const getDesc = R.getOwnPropertyDescriptor, define = R.defineProperty, getProto = R.getPrototypeOf;
  const ProxyC = Proxy, SetC = Set, MapC = Map, HeadersC = Headers, StringC = String;
  const uncurry = (f) => Function.prototype.call.bind(f);
  const setAdd = uncurry(Set.prototype.add), setHas = uncurry(Set.prototype.has);
  const mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set);
  const push = uncurry(Array.prototype.push);
  const headersEntries = uncurry(Headers.prototype.entries);
  const headersNext = uncurry(getProto(new Headers().entries()).next);
  const seen = new SetC(), strings = [], calls = [];
  let recording = false, busy = false;

  function noteString(text) {
    if (!setHas(seen, text) && strings.length < 50000) { setAdd(seen, text); push(strings, text); }
  }
  function note(value, depth) {
    if (typeof value === 'string') { noteString(value); return; }
    if (depth > 4 || value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
    if (value instanceof HeadersC) {
      const it = headersEntries(value);
      for (let r = headersNext(it); !r.done; r = headersNext(it)) note(r.value, depth + 1);
      return;
    }
    const keys = ownKeys(value);
    for (let i = 0; i < keys.length && i < 2000; i++) {
      const key = keys[i];
      if (typeof key === 'string') noteString(key);
      const d = getDesc(value, key);
      if (d && 'value' in d) note(d.value, depth + 1);
    }
  }
  function observe(name, self, args, result, withResult) {
    if (!recording || busy) return;
    busy = true;
    try {
      if (withResult) { note(result, 0); } else { push(calls, name); note(self, 0); note(args, 0); }
    } catch (e) {
    } finally {
      busy = false;
    }
  }

  const proxies = new MapC();
  function wrap(fn, name) {
    const known = mapGet(proxies, fn);
    if (known) return known;
    const proxy = new ProxyC(fn, {
      apply(target, self, args) {
        observe(name, self, args);
        const result = apply(target, self, args);
        observe(name, self, args, result, true);
        return result;
      },
      construct(target, args, newTarget) {
        observe(name, undefined, args);
        const result = construct(target, args, newTarget === proxy ? target : newTarget);
        observe(name, undefined, args, result, true);
        return result;
      }
    });
    mapSet(proxies, fn, proxy);
    return proxy;
  }

  const queue = [[globalThis, 'window'], [Reflect, 'Reflect']];
  const starts = [
    [() => [][Symbol.iterator](), 'ArrayIterator'], [() => new Map().entries(), 'MapIterator'],
    [() => new Set().values(), 'SetIterator'], [() => ''[Symbol.iterator](), 'StringIterator'],
    [() => new Headers().entries(), 'HeadersIterator'], [() => new URLSearchParams().entries(), 'URLSearchParamsIterator'],
    [() => new FormData().entries(), 'FormDataIterator'], [() => 'a'.matchAll(/a/g), 'RegExpStringIterator'],
    [() => (function* () {})(), 'Generator'], [() => (async function* () {})(), 'AsyncGenerator'],
    [() => function* () {}, 'GeneratorFunction'], [() => async function () {}, 'AsyncFunction'],
    [() => async function* () {}, 'AsyncGeneratorFunction']
  ];
  for (let i = 0; i < starts.length; i++) {
    try { push(queue, [getProto(starts[i][0]()), starts[i][1]]); } catch (e) {}
  }
  const visited = new SetC();
  for (let head = 0; head < queue.length; head++) {
    const object = queue[head][0], path = queue[head][1];
    if (object === null || setHas(visited, object)) continue;
    setAdd(visited, object);
    push(queue, [getProto(object), path + '.__proto__']);
    const keys = ownKeys(object);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const name = path + '.' + StringC(key);
      let d;
      try { d = getDesc(object, key); } catch (e) { continue; }
      if (!d) continue;
      if ('value' in d) {
        const v = d.value;
        if (typeof v === 'function') {
          push(queue, [v, name]);
          // Constructor links stay: the test's own awaits would otherwise
          // call the page's Promise.prototype.then on every invoke promise.
          // (The bridge does not depend on them.)
          if (key === 'constructor') continue;
          try {
            if (d.configurable) {
              define(object, key, { value: wrap(v, name), writable: d.writable, enumerable: d.enumerable, configurable: true });
            } else if (d.writable) {
              object[key] = wrap(v, name);
            }
          } catch (e) {}
        } else if (v !== null && typeof v === 'object') {
          push(queue, [v, name]);
        }
      } else {
        if (d.get) push(queue, [d.get, name + ' get']);
        if (d.set) push(queue, [d.set, name + ' set']);
        if (d.configurable) {
          try {
            define(object, key, { get: d.get && wrap(d.get, name + ' get'), set: d.set && wrap(d.set, name + ' set'),
                                  enumerable: d.enumerable, configurable: true });
          } catch (e) {}
        }
      }
    }
  }

  define(window, '__probe', { value: {
    start() { strings.length = 0; calls.length = 0; seen.clear(); recording = true; },
    stop() { recording = false; },
    strings() { return strings; },
    calls() { return calls; },
    wrapped() { return proxies.size; }
  } });
})();
</script>)";

// The key the bridge of this run sends, as the shell received it.
std::string key_on_the_wire(const WireTap& tap) {
  for (auto it = tap.requests.rbegin(); it != tap.requests.rend(); ++it)
    if (auto key = (*it)->header("Shell-Invoke-Key")) return *key;
  for (auto it = tap.messages.rbegin(); it != tap.messages.rend(); ++it) {
    const json message = json::parse(*it, nullptr, false);
    if (message.is_object() && message.contains("__SHELL_INVOKE_KEY__")) return message["__SHELL_INVOKE_KEY__"];
  }
  return {};
}

TEST(HostilePage, NoFunctionThePageCanReachSeesTheKeyOrACallback) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", page(std::string(kWrapEverything)), {}});
  server.route("/blocked", HttpResponse{200,
                                        "text/html",
                                        page(std::string(kWrapEverything)),
                                        {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  server.route("/try", HttpResponse{200, "text/html", page(""), {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    std::set<std::string> recorded;
    std::string key;
    for (const std::string path : {"/", "/blocked"}) {
      SCOPED_TRACE(path);
      if (path != "/") {
        navigate(s, server.url(path));
        // The first request finds the scheme blocked and the bridge turns to
        // script messages (with a console warning the page may watch).
        EXPECT_EQ(run_async(s, "return await outcome(invoke('plugin:webview|print'));"),
                  json({{"error", "Command plugin:webview|print not allowed by ACL"}}));
      }
      EXPECT_GT(s.eval_json("window.__probe.wrapped()").get<int>(), 1000);
      // Started by a plain evaluation and polled: a script evaluated as an
      // async function would have its own promise taken by the engine,
      // through the page's then, while the recorder runs.
      (void)s.eval("(() => {" + std::string(kOutcome) + R"(window.recorded = null; (async () => {
        window.__probe.start();
        JSON.stringify('marker of the recorder');
        const echo = await outcome(invoke('plugin:probe|echo', { a: 1 }, { headers: { 'X-Extra': 'page header' } }));
        const refusal = await outcome(invoke('plugin:webview|print'));
        window.__probe.stop();
        window.recorded = { echo, refusal, strings: window.__probe.strings(), calls: window.__probe.calls() };
      })(); })(); 0)");
      ASSERT_TRUE(wait_until([&] { return s.eval_json("window.recorded !== null") == true; }));
      const json result = s.eval_json("window.recorded");
      EXPECT_EQ(result["echo"], json::parse(R"({"ok":{"a":1}})"));
      EXPECT_EQ(result["refusal"], json({{"error", "Command plugin:webview|print not allowed by ACL"}}));
      // The recorder works: it saw the page's own call. The bridge called
      // nothing the page could reach or replace.
      EXPECT_EQ(result["calls"], json::array({"window.JSON.stringify"}));
      const std::set<std::string> strings = result["strings"];
      EXPECT_TRUE(strings.contains("marker of the recorder"));
      recorded.insert(strings.begin(), strings.end());
      key = key_on_the_wire(*tap);
      ASSERT_EQ(key.size(), 20u);
      for (const auto& text : strings) EXPECT_EQ(text.find(key), std::string::npos) << text;
    }

    // Each recorded string as the key of a request of its own: none is
    // answered, and none is left open. The real key, as a check of the
    // method, is answered.
    navigate(s, server.url("/try"));
    json candidates = json::array();
    for (const auto& text : recorded) candidates.push_back(text);
    const json trials =
        run_async(s, "const candidates = " + candidates.dump() + ", key = " + json(key).dump() + ";" + R"(
      const attempt = (k) => settled(fetch('ipc://localhost/plugin%3Aprobe%7Cecho', { method: 'POST', body: '{}',
        headers: { __proto__: null, 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                   'Shell-Invoke-Key': k } }).then((r) => r.status));
      const outcomes = await Promise.all(candidates.map(attempt));
      return { answered: candidates.filter((c, i) => outcomes[i].ok !== undefined),
               pending: candidates.filter((c, i) => outcomes[i] === 'pending'),
               key: await attempt(key) };)",
                  60s);
    EXPECT_EQ(trials["answered"], json::array());
    EXPECT_EQ(trials["pending"], json::array());
    EXPECT_EQ(trials["key"], json({{"ok", 200}}));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Calls that neither channel can carry, and commands that an address would
// change, as a page makes them.
constexpr std::string_view kAwkwardCalls = R"(
  function wideThenDeep(levels) {
    const shared = { x: [1] };
    const value = [];
    for (let i = 0; i < 600; i++) value.push({ s: shared });
    let deep = 1;
    for (let i = 0; i < levels; i++) deep = [deep];
    value.push(deep);
    return value;
  }
  const calls = {
    loneCommand: () => invoke('plugin:probe|echo\ud800'),
    loneString: () => invoke('plugin:probe|echo', { s: 'a\udc00' }),
    loneName: () => invoke('plugin:probe|echo', { ['k\ud800']: 1 }),
    headerName: () => invoke('plugin:probe|echo', {}, { headers: { 'bad name': 'v' } }),
    headerValue: () => invoke('plugin:probe|echo', {}, { headers: { 'X-A': 'caf\u00e9' } }),
    headerLine: () => invoke('plugin:probe|echo', {}, { headers: [['X-A', 'a\nb']] }),
    tooDeep: () => { let v = 1; for (let i = 0; i < 600; i++) v = [v]; return invoke('plugin:probe|echo', v); },
    deepest: () => {
      let v = 1;
      for (let i = 0; i < 512; i++) v = { a: v };
      return invoke('plugin:probe|echo', v).then((r) => { let d = 0; for (; typeof r === 'object'; r = r.a) d++; return d; });
    },
    // Many siblings and one object met twice, then a branch as deep as
    // allowed (and one level deeper): depth counts the way down, not the
    // containers met before.
    wide: () => invoke('plugin:probe|echo', wideThenDeep(510)).then(() => 'answered'),
    wideTooDeep: () => invoke('plugin:probe|echo', wideThenDeep(512)),
    dot: () => invoke('.'),
    dotDot: () => invoke('..'),
    number: () => invoke(5),
    pair: () => invoke('plugin:probe|echo', { s: '\ud83d\ude00' }),
    headersObject: () => invoke('plugin:probe|echo', { h: 1 }, { headers: new Headers({ 'X-A': 'b' }) }),
    function: () => invoke('plugin:probe|echo', () => 1),
  };
  const out = {};
  for (const name of Object.keys(calls)) {
    try { out[name] = await settled(calls[name]()); } catch (e) { out[name] = 'threw ' + e; }
  }
  return out;)";

TEST(HostilePage, EveryCallSettlesTheSameWayOnBothChannels) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", page(""), {}});
  server.route("/blocked",
               HttpResponse{200, "text/html", page(""), {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    const std::size_t messages_before = tap->messages.size();
    const json over_scheme = run_async(s, std::string(kAwkwardCalls), 60s);
    // Only "." and ".." went as script messages: an address loses them.
    EXPECT_EQ(tap->messages.size(), messages_before + 2);
    const int pages_before = tap->pages_replaced;
    navigate(s, server.url("/blocked"));
    // The engine reported the new document.
    EXPECT_GT(tap->pages_replaced, pages_before);
    const std::size_t requests_before = tap->posted_commands().size();
    const json over_messages = run_async(s, std::string(kAwkwardCalls), 60s);
    EXPECT_EQ(tap->posted_commands().size(), requests_before);

    EXPECT_EQ(over_scheme, over_messages);
    auto type_error = [](const std::string& what) {
      return json({{"error", "TypeError: " + what + " and cannot be sent to the shell"}});
    };
    const json expected = {
        {"loneCommand", type_error("The command holds a lone surrogate (it is not well-formed Unicode)")},
        {"loneString", type_error("The payload holds a string with a lone surrogate (it is not well-formed Unicode)")},
        {"loneName", type_error("The payload holds a string with a lone surrogate (it is not well-formed Unicode)")},
        {"headerName", type_error("The header name \"bad name\" is not a valid header name")},
        {"headerValue", type_error("The value of the header X-A holds a character other than a tab or space to tilde")},
        {"headerLine", type_error("The value of the header X-A holds a character other than a tab or space to tilde")},
        {"tooDeep", type_error("The payload is nested deeper than 512 levels")},
        {"deepest", {{"ok", 512}}},
        {"wide", {{"ok", "answered"}}},
        {"wideTooDeep", type_error("The payload is nested deeper than 512 levels")},
        {"dot", {{"error", "Command . not allowed by ACL"}}},
        {"dotDot", {{"error", "Command .. not allowed by ACL"}}},
        {"number", {{"error", "Command 5 not allowed by ACL"}}},
        {"pair", {{"ok", {{"s", "\xF0\x9F\x98\x80"}}}}},
        {"headersObject", {{"ok", {{"h", 1}}}}},
        {"function", {{"ok", json::object()}}},
    };
    EXPECT_EQ(over_scheme, expected) << over_scheme.dump(1);
    // The page's own header reached the shell on both channels.
    int with_header = 0;
    for (const auto& call : probe->calls)
      if (bridge::find_header(call.headers, "X-A") && *bridge::find_header(call.headers, "X-A") == "b") ++with_header;
    EXPECT_EQ(with_header, 2);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(HostilePage, NoFrameCanCrashOrFloodTheShell) {
  LoopbackServer server;
  LoopbackServer other;  // another port: another origin
  other.route("/frame", HttpResponse{200,
                                     "text/html",
                                     page(R"(<script>
    const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text);
    const message = (key, options) => JSON.stringify({ cmd: 'plugin:probe|echo', callback: 1, error: 2, payload: {},
                                                       options, __SHELL_INVOKE_KEY__: key });
    addEventListener('message', async (e) => {
      if (e.data === 'deep') {
        // A value nested 48000 levels deep, in a header, without the key.
        const deep = '{"a":'.repeat(48000) + '1' + '}'.repeat(48000);
        post('{"cmd":"plugin:probe|echo","callback":1,"error":2,"payload":{},"options":{"headers":{"a":' + deep +
             '}},"__SHELL_INVOKE_KEY__":"no key"}');
        post('[{"a":'.repeat(48000));
      } else if (e.data === 'huge') {
        post('{"cmd":"' + 'x'.repeat(20 << 20));
      } else if (e.data === 'flood') {
        for (let i = 0; i < 3000; i++) post(message('forged-key-' + i));
        parent.postMessage('flooded', '*');
      } else if (e.data === 'forge') {
        const attempt = fetch('ipc://localhost/plugin%3Aprobe%7Cecho', { method: 'POST', body: '{}',
          headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                     'Shell-Invoke-Key': 'forged-key-of-the-frame' } }).then(() => 'answered', () => 'failed');
        const late = new Promise((r) => setTimeout(() => r('pending'), 4000));
        parent.postMessage(await Promise.race([attempt, late]), '*');
      }
    });
    parent.postMessage('ready', '*');
  </script>)"),
                                     {}});
  server.route(
      "/",
      HttpResponse{200,
                   "text/html",
                   page(R"(<script>window.said = []; addEventListener('message', (e) => said.push(e.data));</script>)",
                        "<iframe src=\"" + other.url("/frame") + "\"></iframe>"),
                   {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    ASSERT_TRUE(wait_until([&] { return s.eval_json("said.includes('ready')") == true; }));
    s.capture_console();
    StderrCapture err;

    (void)s.eval("frames[0].postMessage('deep', '*'); frames[0].postMessage('huge', '*');");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") == 3; }, 30s));
    const json console = s.eval_json("window.__testConsole");
    for (const auto& entry : console) {
      SCOPED_TRACE(entry.dump().substr(0, 300));
      EXPECT_EQ(entry[0], "error");
      EXPECT_LT(entry[1].get<std::string>().size(), 600u);
    }
    // The 20 MB text is longer than a message may be: refused by its length,
    // never copied into the shell.
    EXPECT_EQ(console[2][1], "message is longer than 1048576 characters");
    EXPECT_EQ(tap->oversized_messages, 1);

    const auto flood_start = std::chrono::steady_clock::now();
    (void)s.eval("frames[0].postMessage('flood', '*');");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("said.includes('flooded')") == true; }, 30s));
    // The two deep messages and the flood (the huge one was never copied).
    ASSERT_TRUE(wait_until([&] { return tap->messages.size() >= 3002; }, 30s));
    const auto flood_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_start).count();
    (void)s.eval("frames[0].postMessage('forge', '*');");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("said.length") == 3; }, 10s));
    // The forged request over the scheme ended with a network error.
    EXPECT_EQ(s.eval_json("said[2]"), "failed");
    ASSERT_FALSE(tap->requests.empty());
    EXPECT_TRUE(tap->requests.back()->failed);
    EXPECT_FALSE(tap->requests.back()->status.has_value());

    // 3001 refusals: at most one line a second (and the forged request's,
    // which came after the flood).
    const auto lines = meaningful_lines(err.text());
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(flood_seconds) + 3) << lines.size();
    for (const auto& line : lines) EXPECT_NE(line.find("wrong invoke key"), std::string::npos) << line;
    if (lines.size() > 1) {
      EXPECT_NE(lines[1].find("more since the previous line"), std::string::npos) << lines[1];
    }
    EXPECT_TRUE(probe->calls.empty());
    // Still answering.
    EXPECT_EQ(s.eval_json("1 + 1"), 2);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
