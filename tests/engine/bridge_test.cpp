// The page bridge in the real engine: what a page sees of the injected
// scripts, what reaches the shell over the "ipc" scheme and the script
// message handler, the refusals, the fallback when the scheme is blocked,
// and that the invoke key stays out of the page's reach.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "engine/support/bridge_tap.hpp"
#include "engine/support/harness.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::test {
namespace {

using nlohmann::json;

// Settles a promise into {ok: value} or {error: reason}.
constexpr std::string_view kOutcome =
    "const outcome = async (p) => { try { return { ok: await p }; } catch (e) {"
    " return { error: e instanceof Error ? e.name + ': ' + e.message : e }; } };"
    "const invoke = (...args) => window.__SHELL_INTERNALS__.invoke(...args);";

// The helpers are pasted in front of the body, so a body may use outcome and invoke by name. It is
// written like the inside of an async function, with a bare await, and must return a value that
// survives JSON, since that is what the C++ side compares.
json run_async(ShellUnderTest& s, const std::string& body) { return s.eval_async_json(std::string(kOutcome) + body); }

// Matches what outcome yields when a promise rejects with a plain string. A rejection with an
// Error object would come back as its name, a colon and the message, so an equality check against
// this value also pins down that the bridge rejects with bare text.
json error_of(const std::string& message) { return {{"error", message}}; }

// The head argument lands inside <head>, so a script passed there runs while the document is still
// being parsed and before the body exists. Both arguments are inserted unescaped and must already
// be valid HTML.
std::string page(const std::string& head, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=utf-8><title>bridge</title>" + head + "</head><body>" + body +
         "</body></html>";
}

// What every page gets, recorded by a page script of its own in <head>.
constexpr std::string_view kEarlyRecord = R"(
  window.early = {
    internals: typeof window.__SHELL_INTERNALS__,
    isShell: window.isShell,
    ipc: typeof window.ipc,
    invoke: typeof (window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.invoke),
    metadata: window.__SHELL_INTERNALS__ && window.__SHELL_INTERNALS__.metadata
  };)";

// The globals and members the bridge defines, with their property attributes
// and whether sloppy and strict code can replace or delete them.
constexpr std::string_view kTamper = R"((() => {
  const w = window, internals = w.__SHELL_INTERNALS__;
  const targets = [
    [w, 'isShell'], [w, '__SHELL_INTERNALS__'], [w, 'ipc'],
    [w, '__internal_unstable_listeners_function_id__'], [w, '__SHELL_EVENT_PLUGIN_INTERNALS__'],
    ...['plugins', 'postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc', 'convertFileSrc', 'transformCallback',
        'unregisterCallback', 'runCallback', 'callbacks', 'invoke'].map((n) => [internals, n]),
    [internals.plugins, 'path'], [w.ipc, 'postMessage']
  ];
  const before = targets.map(([o, n]) => o[n]);
  const report = { loose: [], attributes: [], strict: [], kept: true };
  for (const [o, n] of targets) {
    const d = Object.getOwnPropertyDescriptor(o, n);
    if (!d || d.writable || d.configurable) report.loose.push(n);
  }
  for (const [o, n] of targets) {
    // Sloppy mode: silently ignored.
    try { o[n] = 'replaced'; delete o[n]; } catch (e) { report.loose.push('sloppy threw for ' + n); }
    // Strict mode: a TypeError for both.
    for (const change of [function () { 'use strict'; o[n] = 'replaced'; }, function () { 'use strict'; delete o[n]; }]) {
      try { change(); report.strict.push('allowed ' + n); } catch (e) { if (!(e instanceof TypeError)) report.strict.push(String(e)); }
    }
  }
  try { Object.defineProperty(w, '__SHELL_INTERNALS__', { value: {} }); report.strict.push('redefined'); } catch (e) {}
  report.kept = targets.every(([o, n], i) => o[n] === before[i]);
  const pattern = internals.__SHELL_PATTERN__;
  report.pattern = pattern;
  report.patternFrozen = Object.isFrozen(pattern);
  report.path = internals.plugins.path;
  report.ipcFrozen = Object.isFrozen(w.ipc) && Object.isFrozen(internals.ipc);
  report.metadata = internals.metadata;
  return report;
})())";

// Needs window.early, so kEarlyRecord must have run in the current page before this is called; the
// function itself never creates it. The where text labels failures, because the same checks run
// for two different pages.
void expect_fixed_globals(ShellUnderTest& s, const std::string& where) {
  SCOPED_TRACE(where);
  // Read before the tampering script runs, so these values describe the bridge as the page found
  // it.
  const json early = s.eval_json("window.early");
  EXPECT_EQ(early, json::parse(R"({"internals":"object","isShell":true,"ipc":"object","invoke":"function",
      "metadata":{"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}}})"));
  // kTamper first reads the property descriptors, then tries to overwrite and delete each target
  // in sloppy and in strict mode, and reports what gave way. It has to survive its own attempts:
  // if a change did succeed, the later reads in the same script would work on the replaced value.
  const json report = s.eval_json(std::string(kTamper));
  // A target is listed as loose when it has no own property descriptor, when it is writable or
  // configurable, or when the sloppy attempt threw instead of being ignored. A missing member
  // therefore fails here as well.
  EXPECT_EQ(report["loose"], json::array());
  // Strict code must get a TypeError from both the assignment and the delete. An attempt that
  // passes is listed as allowed, another kind of exception is listed by its text, and a successful
  // defineProperty on the internals object adds 'redefined'.
  EXPECT_EQ(report["strict"], json::array());
  // Compared by identity with ===, so an equal copy put in place of an object such as callbacks or
  // metadata would still count as a change.
  EXPECT_EQ(report["kept"], true);
  EXPECT_EQ(report["pattern"], json::parse(R"({"pattern":"brownfield"})"));
  EXPECT_EQ(report["patternFrozen"], true);
  EXPECT_EQ(report["path"], json::parse(R"({"sep":"/","delimiter":":"})"));
  EXPECT_EQ(report["ipcFrozen"], true);
  // Checked a second time, now after the attempts. The first check used the copy in window.early,
  // this one reads the live object.
  EXPECT_EQ(report["metadata"], json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
  // This is the object_id name, not the function_id one that kTamper lists as fixed. No script
  // here has registered a listener, so the registry must not exist yet.
  EXPECT_EQ(s.eval_json("'__internal_unstable_listeners_object_id__' in window"), false);
}

// The remote page carries the recording script itself, which proves that the globals are there
// before page scripts run. The local page is then reached by navigation and gets the same checks
// for presence and immutability.
TEST(BridgeEngine, GlobalsExistBeforePageScriptsAndCannotBeChanged) {
  LoopbackServer server;
  // The recording script is the first script of the page, placed in <head>, so whatever it sees
  // must have been defined before the page ran any code of its own.
  server.route("/", HttpResponse{200, "text/html", page("<script>" + std::string(kEarlyRecord) + "</script>"), {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    expect_fixed_globals(s, "remote page");
    // The path is encoded as one component, so 'a b/x' becomes a%20b%2Fx with its slash escaped
    // too. Without a second argument the scheme is asset; with 'ipc' the same encoding turns the
    // colon and the bar of a command name into %3A and %7C.
    const json urls = s.eval_json(R"([
        window.__SHELL_INTERNALS__.convertFileSrc('a b/x'),
        window.__SHELL_INTERNALS__.convertFileSrc('plugin:window|start_dragging', 'ipc')])");
    EXPECT_EQ(urls,
              json::parse(R"(["asset://localhost/a%20b%2Fx","ipc://localhost/plugin%3Awindow%7Cstart_dragging"])"));

    // The local page (a page of the shell's, without a script of the test)
    // gets the same bridge.
    navigate(s, "shell://localhost/");
    EXPECT_EQ(s.eval_json("window.isShell"), true);
    (void)s.eval(std::string(kEarlyRecord) + " 0");
    // On this page the record was evaluated from outside after loading, so window.early shows that
    // the members exist and what they hold, but says nothing about when they appeared.
    expect_fixed_globals(s, "local page");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Runs one table of calls twice, first on the loopback page the shell starts with and then on the
// local page, and compares the exact rejection text. Changing the wording of a refusal breaks this
// test on purpose: pages can see that text.
TEST(BridgeEngine, RefusalsFromRemoteAndLocalPages) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", page(""), {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    // The handler is a callback id made by transformCallback. The callback is thus registered in
    // the page before the command is refused, yet the refusal must not create the listener
    // registry, which is checked after the table.
    const std::string listen =
        "invoke('plugin:event|listen', { event: 'shell://resize', target: { kind: 'Any' },"
        " handler: window.__SHELL_INTERNALS__.transformCallback(() => {}) })";
    // An empty local text means that the local page gets the same rejection as the remote one.
    // Just the 'foo' row differs: the remote page is stopped by the ACL and does not learn whether
    // the command exists, while the local page gets as far as the lookup and is told it was not
    // found.
    struct Case {
      std::string call;
      std::string remote;  // the rejection on the remote page
      std::string local;   // and on the local page
    } cases[] = {
        {"window.print()", "Command plugin:webview|print not allowed by ACL", ""},
        {"invoke('plugin:webview|print')", "Command plugin:webview|print not allowed by ACL", ""},
        {"invoke('plugin:window|start_dragging')", "Command plugin:window|start_dragging not allowed by ACL", ""},
        {"invoke('foo')", "Command foo not allowed by ACL", "Command foo not found"},
        {"invoke('plugin:window')", "Command plugin:window not allowed by ACL", ""},
        {"invoke('plugin:__SHELL_CHANNEL__|fetch')", "missing channel id header", ""},
        {"invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': '7' } })", "data not found",
         ""},
        {"invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { 'Shell-Channel-Id': 'seven' } })",
         "missing channel id header", ""},
        {"invoke('plugin:__SHELL_CHANNEL__|Fetch')", "Command plugin:__SHELL_CHANNEL__|Fetch not allowed by ACL", ""},
        {listen, "Command plugin:event|listen not allowed by ACL", ""},
    };
    for (const char* where : {"remote", "local"}) {
      if (std::string_view(where) == "local") navigate(s, "shell://localhost/");
      for (const auto& c : cases) {
        // For 'foo' on the local page this picks "Command foo not found"; for 'plugin:window' the
        // local text is empty, so the remote text applies on both pages. Both branches are lvalues
        // of the same type, so the reference binds to the table entry and no temporary is made.
        const std::string& want = std::string_view(where) == "local" && !c.local.empty() ? c.local : c.remote;
        EXPECT_EQ(run_async(s, "return await outcome(" + c.call + ");"), error_of(want)) << where << ": " << c.call;
      }
      // The refused listen leaves no listener registry behind.
      EXPECT_EQ(s.eval_json("'__internal_unstable_listeners_object_id__' in window"), false) << where;
    }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Two frames, one of the page's own origin and one of another, report what they can see. The
// cross-origin frame then posts straight to the message handler, once with text that is no JSON
// and once with a key it made up, to show that reaching the handler is not enough to run a
// command.
TEST(BridgeEngine, SubFramesGetNoBridgeAndTheKeyGuardsTheMessageHandler) {
  LoopbackServer server;
  LoopbackServer other;  // another port: another origin
  // The frame adds its message listener before it posts its report. Once the parent has a report,
  // that frame is ready to receive the 'post malformed' and 'post forged' orders, so the test
  // needs no further handshake.
  const std::string frame = page(R"(<script>
    const report = () => ({
      origin: location.origin,
      internals: typeof window.__SHELL_INTERNALS__,
      isShell: typeof window.isShell,
      ipc: typeof window.ipc,
      handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc)
    });
    addEventListener('message', (e) => {
      const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
      if (e.data === 'post malformed' && ipc) ipc.postMessage('not json from a frame');
      if (e.data === 'post forged' && ipc)
        ipc.postMessage(JSON.stringify({ cmd: 'plugin:probe|echo', callback: 1, error: 2, payload: {},
                                         __SHELL_INVOKE_KEY__: 'forged-key-of-a-frame' }));
    });
    parent.postMessage(report(), '*');
  </script>)");
  server.route("/frame", HttpResponse{200, "text/html", frame, {}});
  other.route("/frame", HttpResponse{200, "text/html", frame, {}});
  // The listener that collects reports sits in <head>, ahead of the iframes in the body, so a
  // frame that loads quickly cannot report before anyone listens. The cross-origin iframe comes
  // second, which makes it frames[1] later on.
  server.route(
      "/",
      HttpResponse{
          200,
          "text/html",
          page(R"(<script>window.reports = []; addEventListener('message', (e) => reports.push(e.data));</script>)",
               "<iframe src=\"/frame\"></iframe><iframe src=\"" + other.url("/frame") + "\"></iframe>"),
          {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    // The frames load independently and in no fixed order, so the test waits for both reports
    // before it reads the array.
    ASSERT_TRUE(wait_until([&] { return s.eval_json("reports.length") == 2; }));
    // Sorting puts the report with the page's own origin at index 0 and the foreign one at index
    // 1, whichever arrived first. The checks of reports[0] and reports[1] below rely on this.
    const json reports = s.eval_json("reports.sort((a, b) => a.origin === location.origin ? -1 : 1)");
    for (const auto& report : reports) {
      SCOPED_TRACE(report.dump());
      EXPECT_EQ(report["internals"], "undefined");
      EXPECT_EQ(report["isShell"], "undefined");
      EXPECT_EQ(report["ipc"], "undefined");
    }
    EXPECT_EQ(reports[1]["origin"], other.origin());
    // The engine exposes the "ipc" message handler to every frame of the web
    // view, the cross-origin one included; what a frame posts arrives as if
    // the page had posted it (the engine does not name the sender).
    EXPECT_EQ(reports[0]["handler"], "object");
    EXPECT_EQ(reports[1]["handler"], "object");

    // Both captures start before the posts are triggered, so what they hold afterwards can be
    // counted exactly.
    s.capture_console();
    StderrCapture err;
    (void)s.eval("frames[1].postMessage('post malformed', '*'); frames[1].postMessage('post forged', '*');");
    // The tap counts a message whether or not the shell accepts it, so both the malformed and the
    // forged post show up here.
    ASSERT_TRUE(wait_until([&] { return tap->messages.size() == 2; }));
    // Waiting for a condition cannot prove that something does not happen. The extra time lets a
    // second console entry, a stray reply or another line on standard error arrive before the
    // exact counts are checked.
    pump_for(300ms);
    // The malformed text is answered in the main frame's console; the forged
    // key gets nothing but one line on the shell's standard error.
    const json console = s.eval_json("window.__testConsole");
    ASSERT_EQ(console.size(), 1u) << console.dump();
    EXPECT_EQ(console[0][0], "error");
    // The forged message names a command the probe would answer, so an empty call list shows that
    // the key is checked before the command is dispatched.
    EXPECT_TRUE(probe->calls.empty());
    const auto lines = meaningful_lines(err.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("wrong invoke key"), std::string::npos) << lines[0];
    // The log line says what went wrong but must not repeat the key that was sent.
    EXPECT_EQ(lines[0].find("forged-key"), std::string::npos) << lines[0];
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Nothing in the page listens for shell events, so a resize of the native window must not make the
// shell run script there. The page counts both its own resize events and reads of the registry,
// which separates "no delivery" from "no resize".
TEST(BridgeEngine, ResizingTheWindowEvaluatesNothingInThePage) {
  LoopbackServer server;
  // The event dispatch function reads the listener registry first; a getter
  // in its place counts every delivery, and a runCallback for an unknown id
  // would show as a console warning.
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 page(R"(<script>
    window.registryReads = 0;
    window.resizes = 0;
    Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {
      get() { window.registryReads++; return undefined; }, configurable: true });
    addEventListener('resize', () => window.resizes++);
  </script>)"),
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    s.capture_console();
    // The resize goes through the GTK widget itself, so the test needs the concrete window class.
    // The cast gives null for any other backend, and the assertion stops before the pointer is
    // used.
    auto* window = dynamic_cast<platform::gtk::GtkNativeWindow*>(s.app().shell().native_window("main"));
    ASSERT_NE(window, nullptr);
    gtk_window_resize(window->widget(), 900, 700);
    // Waiting for the page's own resize event matters: without it, zero registry reads could
    // simply mean that the new size had not reached the page yet.
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.resizes") != 0; }));
    EXPECT_EQ(s.eval_json("window.innerWidth"), 900);
    pump_for(300ms);
    // The getter stands where the dispatch function looks first, so a single delivery attempt
    // would raise this above zero even though no listener is registered.
    EXPECT_EQ(s.eval_json("window.registryReads"), 0);
    EXPECT_EQ(s.eval_json("window.__testConsole"), json::array());
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Three echo calls go out with different payloads: none, raw bytes, and JSON with extra headers.
// The page-side results are checked first, then the recorded requests are read in the same order,
// so adding a call in between shifts the indexes used below.
TEST(BridgeEngine, WhatReachesTheShellOverTheScheme) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", page(""), {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    // An invoke without arguments sends an empty object, not null. The probe echoes it, so the
    // result is {} wrapped in ok; the request body is checked against the same "{}" further down.
    EXPECT_EQ(run_async(s, "return await outcome(invoke('plugin:probe|echo'));"), json::parse(R"({"ok":{}})"));
    // The bytes 0 and 255 would not survive a detour through text unchanged. The page wraps the
    // reply in a Uint8Array and turns it into a plain array, because a byte buffer has no useful
    // JSON form.
    EXPECT_EQ(run_async(s,
                        "const r = await invoke('plugin:probe|echo', new Uint8Array([0, 1, 255]));"
                        "return Array.from(new Uint8Array(r));"),
              json::parse("[0,1,255]"));
    // The caller tries to supply the key header itself. The call still succeeds, and the third
    // recorded request shows which value was really sent.
    EXPECT_EQ(run_async(s,
                        "return await outcome(invoke('plugin:probe|echo', { a: [1, 'it\\'s'] },"
                        " { headers: { 'Shell-Invoke-Key': 'forged', 'X-Extra': 'yes' } }));"),
              json::parse(R"({"ok":{"a":[1,"it's"]}})"));

    const auto posts = tap->posted_commands();
    // An assertion rather than an expectation, since the code below indexes three requests without
    // further checks.
    ASSERT_EQ(posts, (std::vector<std::string>{"plugin:probe|echo", "plugin:probe|echo", "plugin:probe|echo"}));
    std::vector<std::shared_ptr<TappedRequest>> requests;
    // Keeping just the POST requests makes indexes 0, 1 and 2 line up with the three invokes
    // above, whatever other methods the tap has recorded.
    for (const auto& r : tap->requests)
      if (r->method == "POST") requests.push_back(r);
    const auto& empty = *requests[0];
    EXPECT_EQ(empty.uri, "ipc://localhost/plugin%3Aprobe%7Cecho");
    EXPECT_EQ(empty.body, "{}");
    EXPECT_EQ(empty.header("Content-Type"), "application/json");
    EXPECT_EQ(empty.header("Origin"), server.origin());
    // Kept as an optional for the later comparison with the third request; its presence is
    // asserted before it is dereferenced.
    const auto key = empty.header("Shell-Invoke-Key");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 20u);
    // Success and failure must go to different callbacks. Two missing headers would compare equal
    // as empty optionals, so this also fails if neither was sent.
    EXPECT_NE(empty.header("Shell-Callback"), empty.header("Shell-Error"));
    EXPECT_EQ(empty.status, 200u);

    // The length is given explicitly because the body starts with a zero byte; built from the
    // literal alone, the expected string would end there and be empty.
    EXPECT_EQ(requests[1]->body, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(requests[1]->header("Content-Type"), "application/octet-stream");
    // Option headers travel, but never in place of the bridge's own.
    EXPECT_EQ(requests[2]->header("Shell-Invoke-Key"), key);
    EXPECT_EQ(requests[2]->header("X-Extra"), "yes");
    // While the scheme works, the script message handler stays unused.
    EXPECT_TRUE(tap->messages.empty());
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Limits fetch and similar connections to the page's own origin, so the engine refuses ipc:
// requests. It sets no script rule, which is why the inline scripts of pages served with this
// header still run.
constexpr std::string_view kBlockingPolicy = "connect-src 'self'";

// With the scheme blocked, five invokes must all arrive as script messages with a single warning
// between them. The message counts build on each other: five invokes, then the malformed text as
// the sixth and the wrong key as the seventh.
TEST(BridgeEngine, BlockedSchemeFallsBackToMessagesAfterOneWarning) {
  LoopbackServer server;
  server.route("/",
               HttpResponse{200, "text/html", page(""), {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    s.capture_console();
    EXPECT_EQ(run_async(s, "return await outcome(window.print());"),
              error_of("Command plugin:webview|print not allowed by ACL"));
    // Replies by script: a short one embedded as JSON, one over 10240 bytes
    // through JSON.parse over an escaped text, with the characters that need
    // escaping in a single-quoted string.
    EXPECT_EQ(run_async(s,
                        "const value = { s: 'line\\u2028sep\\u2029end', q: \"it's \\\\ \\n\" };"
                        "const r = await invoke('plugin:probe|echo', value);"
                        "return Object.keys(value).every((k) => r[k] === value[k]);"),
              true);
    EXPECT_EQ(run_async(s,
                        "const value = { big: 'x'.repeat(11000), s: 'a\\u2028b\\u2029', q: \"it's \\\\ \\r\\n\" };"
                        "const r = await invoke('plugin:probe|echo', value);"
                        "return Object.keys(value).every((k) => r[k] === value[k]);"),
              true);
    // This engine takes the two separators raw in a string literal too (the
    // JSON superset rule); the escapes keep older engines safe.
    EXPECT_EQ(s.eval_json("'a\xE2\x80\xA8"
                          "b'.length"),
              3);
    // Over messages the bytes come back as a plain array of numbers, so the result can be compared
    // as JSON directly. Over the scheme the page had to wrap the reply in a Uint8Array first.
    EXPECT_EQ(run_async(s, "return await outcome(invoke('plugin:probe|echo', new Uint8Array([3, 4])));"),
              json::parse(R"({"ok":[3,4]})"));
    EXPECT_EQ(run_async(s, "return await outcome(invoke('foo'));"), error_of("Command foo not allowed by ACL"));

    const json console = s.eval_json("window.__testConsole");
    // One entry after five invokes: the first one finds the scheme blocked and warns, the later
    // ones add nothing.
    ASSERT_EQ(console.size(), 1u) << console.dump();
    EXPECT_EQ(console[0][0], "warn");
    // The first call counts too, so it was sent again as a message after the scheme failed and was
    // not lost.
    ASSERT_EQ(tap->messages.size(), 5u);
    const json first = json::parse(tap->messages[0]);
    EXPECT_EQ(first["cmd"], "plugin:webview|print");
    EXPECT_EQ(first["options"]["customProtocolIpcBlocked"], true);
    // The real key, taken from the message as the shell received it. It is used to check that
    // neither the console warning nor the line on standard error contains it.
    const std::string key = first["__SHELL_INVOKE_KEY__"];
    EXPECT_EQ(console[0][1].get<std::string>().find(key), std::string::npos);
    // The first request was tried over the scheme; the engine refused it
    // before it reached the shell.
    EXPECT_TRUE(tap->posted_commands().empty());

    // A malformed message: one console error, no callback.
    (void)s.eval("window.ipc.postMessage('not json')");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") == 2; }));
    EXPECT_EQ(s.eval_json("window.__testConsole[1][0]"), "error");

    // A wrong key: no reply, one line on standard error without either key.
    StderrCapture err;
    (void)s.eval(R"((() => {
      window.forgedReplies = 0;
      const c = window.__SHELL_INTERNALS__.transformCallback(() => window.forgedReplies++, true);
      const e = window.__SHELL_INTERNALS__.transformCallback(() => window.forgedReplies++, true);
      window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:probe|echo', callback: c, error: e, payload: {},
                                              __SHELL_INVOKE_KEY__: 'not-the-key-00000000' }));
    })())");
    // Five invokes, the malformed text and this forged message make seven. Reaching that number
    // proves the message arrived, so the missing reply below is a refusal and not a delay.
    ASSERT_TRUE(wait_until([&] { return tap->messages.size() == 7; }));
    pump_for(300ms);
    // Both the success and the error callback raise this counter, so a reply of either kind would
    // be noticed.
    EXPECT_EQ(s.eval_json("window.forgedReplies"), 0);
    EXPECT_EQ(probe->calls.size(), 3u);  // the three echoes
    const auto lines = meaningful_lines(err.text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("wrong invoke key"), std::string::npos);
    EXPECT_EQ(lines[0].find(key), std::string::npos);
    EXPECT_EQ(lines[0].find("not-the-key"), std::string::npos);
    EXPECT_EQ(s.eval_json("window.__testConsole.length"), 2);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// The probe's hold command keeps its responder without answering, which lets the test replace the
// page first and answer afterwards. The first half does this over the scheme, the second half on
// the page whose policy forces script messages, and the two differ in what the new page notices.
TEST(BridgeEngine, LateReplyAfterReloadWarnsOnce) {
  LoopbackServer server;
  server.route("/blocked",
               HttpResponse{200, "text/html", page(""), {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  server.route("/", HttpResponse{200, "text/html", page(""), {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    // Over the scheme the engine drops the request with the page; the late
    // answer goes nowhere and the new page sees nothing.
    (void)s.eval("window.__SHELL_INTERNALS__.invoke('plugin:probe|hold'); 0");
    // The request must be held by the shell before the page goes away, otherwise the navigation
    // might cancel it before there is anything to answer late.
    ASSERT_TRUE(wait_until([&] { return probe->held.size() == 1; }));
    navigate(s, server.url("/blocked"));
    // The captured console lives on the page's window object, so it has to be set up again after
    // each navigation or reload.
    s.capture_console();
    probe->held[0].respond(bridge::InvokeResponse::json("1"));
    pump_for(300ms);
    EXPECT_EQ(s.eval_json("window.__testConsole"), json::array());

    // Over script messages the reply is evaluated in whatever page is shown:
    // one warning about the unknown callback, nothing else.
    (void)s.eval("window.__SHELL_INTERNALS__.invoke('plugin:probe|hold'); 0");
    // The first responder is still in the list, so the second call is at index 1.
    ASSERT_TRUE(wait_until([&] { return probe->held.size() == 2; }));
    s.app().shell().native_webview("main")->reload();
    pump_for(100ms);
    ASSERT_TRUE(s.wait_for_load());
    s.capture_console();
    probe->held[1].respond(bridge::InvokeResponse::json("{\"late\":true}"));
    // First wait until a warning shows up, then pump a little longer, so that the count of exactly
    // one also rules out a second entry that comes later.
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") != 0; }));
    pump_for(300ms);
    const json console = s.eval_json("window.__testConsole");
    ASSERT_EQ(console.size(), 1u) << console.dump();
    EXPECT_EQ(console[0][0], "warn");
    EXPECT_NE(console[0][1].get<std::string>().find("reloaded"), std::string::npos);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Synthetic mousedown events are sent to elements in and around drag regions. The press helper
// returns true when a listener called preventDefault, and the recorded requests show which
// command, if any, was sent. The remote page may not run these commands, so no window really moves
// and each request ends as a rejection.
TEST(BridgeEngine, DragRegionDecisions) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 page("", R"(
    <div data-shell-drag-region="deep">
      <span id="deep-span">s</span><button id="deep-button">b</button><a id="deep-link" href="#x">l</a>
      <div role="button"><span id="deep-role-button">r</span></div>
      <div role="presentation"><span id="deep-role-presentation">r</span></div>
      <div data-shell-drag-region="false"><span id="deep-false">f</span></div>
      <div tabindex="-1"><span id="deep-tabindex-minus">t</span></div>
      <div tabindex="0"><span id="deep-tabindex-zero">t</span></div>
      <div contenteditable="false"><span id="deep-editable-false">c</span></div>
      <div contenteditable=""><span id="deep-editable">c</span></div>
      <label><span id="deep-label">l</span></label>
      <svg width="5" height="5"><rect id="deep-svg-rect" width="5" height="5"/></svg>
      <button id="deep-button-marked" data-shell-drag-region="">m</button>
    </div>
    <div id="self" data-shell-drag-region=""><span id="self-span">s</span></div>
    <div id="self-true" data-shell-drag-region="true">t</div>
    <div id="plain"><span id="plain-span">p</span></div>
    <div id="host" data-shell-drag-region="deep"></div>
    <script>
      const root = document.getElementById('host').attachShadow({ mode: 'open' });
      root.innerHTML = '<span id="shadow-span">s</span><button id="shadow-button">b</button>';
      window.press = (id, detail, button) => {
        const target = document.getElementById(id) || root.getElementById(id);
        return !target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, composed: true,
                                                                      button: button || 0, detail: detail }));
      };
    </script>)"),
                                 {}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    const std::string drag = "plugin:window|start_dragging";
    // Sent for the second press of a double click, that is, a detail of 2. A detail of 1 asks for
    // dragging, and a detail of 3 must send nothing.
    const std::string toggle = "plugin:window|internal_toggle_maximize";
    // The rows pin down the region rules. A "deep" region covers its descendants except
    // interactive ones such as buttons, links, labels, editable content or tabindex 0, while an
    // empty or "true" value covers just the element itself. An attribute on the element wins, so
    // deep-button-marked drags although deep-button does not. A button value of 2, the secondary
    // one, never drags.
    struct Case {
      std::string id;
      int detail;
      int button;
      std::string command;  // empty: no drag
    } cases[] = {
        {"deep-span", 1, 0, drag},
        {"deep-button", 1, 0, ""},
        {"deep-link", 1, 0, ""},
        {"deep-role-button", 1, 0, ""},
        {"deep-role-presentation", 1, 0, drag},
        {"deep-false", 1, 0, ""},
        {"deep-tabindex-minus", 1, 0, drag},
        {"deep-tabindex-zero", 1, 0, ""},
        {"deep-editable-false", 1, 0, drag},
        {"deep-editable", 1, 0, ""},
        {"deep-label", 1, 0, ""},
        {"deep-svg-rect", 1, 0, drag},
        {"deep-button-marked", 1, 0, drag},
        {"self", 1, 0, drag},
        {"self-span", 1, 0, ""},
        {"self-true", 1, 0, drag},
        {"plain-span", 1, 0, ""},
        {"shadow-span", 1, 0, drag},
        {"shadow-button", 1, 0, ""},
        {"deep-span", 2, 0, toggle},
        {"deep-span", 3, 0, ""},
        {"deep-span", 1, 2, ""},
    };
    s.capture_console();
    (void)s.eval("window.rejections = []; addEventListener('unhandledrejection', (e) => rejections.push(e.reason)); 0");
    // Number of window commands that had arrived by the end of the previous case. The tap's list
    // keeps growing through the loop, so the commands of one case are those past this index.
    std::size_t seen = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id + " detail " + std::to_string(c.detail) + " button " + std::to_string(c.button));
      // Dumping the id as JSON gives a quoted and escaped string literal that can be pasted into
      // the script.
      const json prevented = s.eval_json("press(" + json(c.id).dump() + ", " + std::to_string(c.detail) + ", " +
                                         std::to_string(c.button) + ")");
      // The default action must be suppressed exactly when a command goes out; preventing it
      // elsewhere would disturb normal clicks and text selection.
      EXPECT_EQ(prevented, !c.command.empty());
      // A round trip behind the press: its request, if any, has arrived.
      run_async(s, "await invoke('plugin:probe|echo'); return 0;");
      // The echo of the round trip is left out, so the list holds just what the presses caused.
      std::vector<std::string> arrived;
      for (const auto& command : tap->posted_commands()) {
        if (command != "plugin:probe|echo") arrived.push_back(command);
      }
      // Takes the tail that this case added. After deep-span seen is 1; deep-button adds nothing,
      // so the tail is empty, and deep-role-presentation then brings the list to 2 and leaves one
      // command in the tail. The min keeps the start iterator within the list should it ever be
      // shorter than before.
      std::vector<std::string> added(arrived.begin() + static_cast<std::ptrdiff_t>(std::min(seen, arrived.size())),
                                     arrived.end());
      seen = arrived.size();
      EXPECT_EQ(added, c.command.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.command});
    }
    // The page scripts do not observe the refusals: each is an unhandled
    // rejection with the refusal message.
    ASSERT_TRUE(wait_until([&] { return s.eval_json("rejections.length") == json(seen); }));
    // The table has nine rows that drag and one that toggles, so ten rejections are expected here.
    // The first belongs to deep-span, the first row.
    const json rejections = s.eval_json("rejections");
    EXPECT_EQ(rejections[0], "Command " + drag + " not allowed by ACL");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// Replacement globals that record every argument and `this` they see, as
// text, without calling anything the page could not also reach.
constexpr std::string_view kRecorders = R"(<script>
  window.seen = [];
  const stringify = JSON.stringify, keys = Object.keys, HeadersOriginal = Headers;
  const headersEntries = Function.prototype.call.bind(Headers.prototype.entries);
  const fetchOriginal = window.fetch;
  let busy = false;
  function dump(value, depth) {
    if (depth > 4) return '...';
    if (value instanceof HeadersOriginal) return dump(Array.from(headersEntries(value)), depth + 1);
    if (typeof value === 'string') return value;
    if (typeof value === 'function') return '[function]';
    if (value === null || typeof value !== 'object') return String(value);
    if (ArrayBuffer.isView(value)) return '[bytes]';
    return '{' + keys(value).map((k) => k + ':' + dump(value[k], depth + 1)).join(',') + '}';
  }
  function record(what, self, args) {
    if (busy) return;
    busy = true;
    try { window.seen.push(what + ' this=' + dump(self, 0) + ' args=' + dump(Array.from(args), 0)); } finally { busy = false; }
  }
  window.fetch = function (...args) { record('fetch', this, args); return fetchOriginal.apply(this, args); };
  window.Headers = class extends HeadersOriginal {
    constructor(...args) { super(...args); record('Headers', null, args); }
  };
  for (const name of ['set', 'append']) {
    const original = HeadersOriginal.prototype[name];
    HeadersOriginal.prototype[name] = function (...args) { record('Headers.' + name, null, args); return original.apply(this, args); };
  }
  JSON.stringify = function (...args) { record('JSON.stringify', null, args); return stringify.apply(JSON, args); };
  const parse = JSON.parse;
  JSON.parse = function (...args) { record('JSON.parse', null, args); return parse.apply(JSON, args); };
  const getRandomValues = crypto.getRandomValues.bind(crypto);
  crypto.getRandomValues = function (array) { record('getRandomValues', null, []); return getRandomValues(array); };
  const then = Promise.prototype.then;
  Promise.prototype.then = function (...args) { record('then', null, args); return then.apply(this, args); };
  // Members a request's parts would look up on their prototype, and the two
  // conversions that serialising calls on every object it meets.
  const traps = ['signal', 'credentials', 'mode', 'cache', 'keepalive', '__SHELL_INVOKE_KEY__', 'Shell-Invoke-Key',
                 'headers', 'body'];
  for (const name of traps) {
    Object.defineProperty(Object.prototype, name, {
      get() { record('get ' + name, this, []); return undefined; },
      set(value) { record('set ' + name, this, [value]); },
      configurable: true
    });
  }
  for (const name of ['toJSON', '__SHELL_TO_IPC_KEY__']) {
    traps.push(name);
    Object.defineProperty(Object.prototype, name, {
      value: function () { record(name, this, []); return this; },
      configurable: true
    });
  }
  const handler = window.webkit.messageHandlers.ipc;
  const post = Object.getPrototypeOf(handler).postMessage;
  Object.getPrototypeOf(handler).postMessage = function (...args) { record('handler.postMessage', this, args); return post.apply(this, args); };
  try { window.webkit = { messageHandlers: { ipc: { postMessage: (...args) => record('webkit', null, args) } } }; } catch (e) {}
  window.removeTraps = () => { for (const name of traps) delete Object.prototype[name]; };
</script>)";

// The page replaces the functions and prototypes that sending a request could touch, and notes the
// arguments they receive. The bridge still has to work, and its key must not show up in those
// notes. This runs once over the scheme and once over messages, since the two build their requests
// differently.
TEST(BridgeEngine, ReplacedGlobalsNeverSeeTheKey) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", page(std::string(kRecorders)), {}});
  server.route("/blocked", HttpResponse{200,
                                        "text/html",
                                        page(std::string(kRecorders)),
                                        {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  auto tap = std::make_shared<WireTap>();
  auto probe = std::make_shared<Probe>();
  ShellUnderTest shell(server.url("/"), bridge_test_options(tap, probe));
  const int status = shell.run([&](ShellUnderTest& s) {
    // The shell starts on "/", so just the second round navigates. A new page also means a new,
    // empty window.seen, while the tap and the probe keep counting across both rounds.
    for (const std::string path : {"/", "/blocked"}) {
      SCOPED_TRACE(path);
      if (path != "/") navigate(s, server.url(path));
      // Taken before the calls so that the second round can check its own increase and not the
      // totals.
      const std::size_t messages_before = tap->messages.size();
      const std::size_t calls_before = probe->calls.size();
      // With the traps on Object.prototype in place the request still goes
      // out and its refusal comes back.
      EXPECT_EQ(run_async(s,
                          "return await outcome(invoke('plugin:webview|print', { a: 1 },"
                          " { headers: { 'X-Extra': 'yes' } }));"),
                error_of("Command plugin:webview|print not allowed by ACL"));
      // The accessors and conversions on Object.prototype are removed first, so the second call
      // runs with a normal prototype. The replaced fetch, Headers, JSON and promise functions stay
      // in place and keep recording.
      EXPECT_EQ(run_async(s, "window.removeTraps(); return await outcome(invoke('plugin:probe|echo', { a: 1 }));"),
                json::parse(R"({"ok":{"a":1}})"));
      // Two invokes but one more call: the refused print never reaches the probe.
      EXPECT_EQ(probe->calls.size(), calls_before + 1);

      std::string key;
      if (path == "/") {
        // Calling back() on an empty vector is undefined behaviour, so this has to stop the test
        // before the next line.
        ASSERT_FALSE(tap->requests.empty());
        // The last request is the echo just made. A missing header gives an empty string, which
        // the length check below then reports.
        key = tap->requests.back()->header("Shell-Invoke-Key").value_or("");
      } else {
        // Both invokes of this round must have come as messages, so the last one is the echo and
        // holds this page's key.
        ASSERT_EQ(tap->messages.size(), messages_before + 2);
        key = json::parse(tap->messages.back())["__SHELL_INVOKE_KEY__"];
      }
      // Guards the search below: an empty key would be found at position 0 of any text, and a
      // wrongly read one would make the search prove nothing.
      ASSERT_EQ(key.size(), 20u);
      const json seen = s.eval_json("window.seen");
      EXPECT_FALSE(seen.empty());  // the traps did run (for the page's own data)
      // The recorders store arguments and this values as text, including nested members down to a
      // fixed depth, so a plain substring search covers header lists, message strings and object
      // members alike.
      for (const auto& entry : seen) EXPECT_EQ(entry.get<std::string>().find(key), std::string::npos) << entry;
    }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
