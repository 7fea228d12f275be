// The bridge under load and under bad input in the real engine: a burst of
// requests, malformed messages, wrong keys, oversized headers and bodies and
// invalid UTF-8 in addresses. Each gets its one documented answer or, for a
// wrong key, silence; nothing is lost and the page keeps being answered.
// Also replies that arrive after their page is gone: the web view closed or
// its web process killed while commands still held the requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/support/bridge_tap.hpp"
#include "engine/support/harness.hpp"
#include "engine/support/web_processes.hpp"

namespace kelmora::test {
namespace {

using nlohmann::json;

constexpr std::string_view kPrintRefusal = "Command plugin:webview|print not allowed by ACL";
// The answers to what is larger than the shell reads.
constexpr std::string_view kBodyRefusal = "request body is larger than 1048576 bytes";
constexpr std::string_view kHeaderRefusal = "request headers are larger than 65536 bytes";
constexpr std::string_view kMessageRefusal = "message is longer than 1048576 characters";

// Page helpers: `invoke`, `outcome` (a promise settled into {ok} or
// {error}), `race` (a promise against a timer: {timeout: true} when the timer
// wins) and `direct` (a POST to the ipc scheme built by hand, returning the
// status, the Shell-Response header and the body text).
constexpr std::string_view kHelpers = R"(
  const invoke = (...args) => window.__SHELL_INTERNALS__.invoke(...args);
  const outcome = async (p) => { try { return { ok: await p }; } catch (e) {
    return { error: e instanceof Error ? e.name + ': ' + e.message : e }; } };
  const race = (p, ms) => Promise.race([p, new Promise((r) => setTimeout(() => r({ timeout: true }), ms))]);
  const direct = async (path, key, extra) => {
    const headers = Object.assign({ 'Content-Type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2',
                                    'Shell-Invoke-Key': key }, extra || {});
    const r = await fetch('ipc://localhost/' + path, { method: 'POST', body: '{}', headers });
    return { status: r.status, response: r.headers.get('Shell-Response'), body: await r.text() };
  };
)";

json run_async(ShellUnderTest& s, const std::string& body, std::chrono::milliseconds timeout = 20s) {
  return s.eval_async_json(std::string(kHelpers) + body, timeout);
}

// The run's invoke key, as the page's first request over the scheme carried
// it. Tests use it to build requests by hand that differ only where they
// mean to.
std::string run_key(ShellUnderTest& s, const WireTap& tap) {
  (void)run_async(s, "return await outcome(invoke('plugin:webview|print'));");
  for (const auto& request : tap.requests)
    if (auto key = request->header("Shell-Invoke-Key")) return *key;
  ADD_FAILURE() << "no request carried a key";
  return {};
}

// A later, ordinary request is still answered with its refusal.
void expect_still_answered(ShellUnderTest& s) {
  EXPECT_EQ(run_async(s, "return await outcome(invoke('plugin:webview|print'));"), json({{"error", kPrintRefusal}}));
}

// Blocks the scheme for the page's requests, so they go as script messages.
constexpr std::string_view kBlockingPolicy = "connect-src 'self'";

const std::string kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>load</title></head><body></body></html>";

class LoadEngine : public ::testing::Test {
 protected:
  LoadEngine() { server.route("/", HttpResponse{200, "text/html", kPage, {}}); }
  ShellUnderTest::Options options() { return bridge_test_options(tap, probe); }

  LoopbackServer server;
  std::shared_ptr<WireTap> tap = std::make_shared<WireTap>();
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

TEST_F(LoadEngine, TenThousandInvokesAtOnceEachSettleOnceWithTheRefusal) {
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run(
      [&](ShellUnderTest& s) {
        s.capture_console();
        const json result = run_async(s, R"(
      const n = 10000;
      const before = window.__SHELL_INTERNALS__.callbacks.size;
      const settled = new Uint8Array(n);
      const wrong = [];
      const all = [];
      for (let i = 0; i < n; i++) {
        all.push(invoke('plugin:webview|print', { i }).then(
          (v) => { settled[i]++; wrong.push(['resolved', i, v]); },
          (e) => { settled[i]++; if (e !== 'Command plugin:webview|print not allowed by ACL') wrong.push([i, e]); }));
      }
      // A stall reports how far the requests got instead of timing out
      // the evaluation: how many settled, and the first that did not.
      let timer;
      await Promise.race([Promise.all(all), new Promise((r) => { timer = setTimeout(r, 60000); })]);
      clearTimeout(timer);
      const open = [];
      settled.forEach((c, i) => { if (c !== 1 && open.length < 5) open.push([i, c]); });
      return { once: open.length === 0, open, settled: settled.reduce((a, c) => a + (c > 0), 0),
               wrong: wrong.slice(0, 5), leftover: window.__SHELL_INTERNALS__.callbacks.size - before };
    )",
                                      75s);
        ASSERT_TRUE(result.is_object());
        EXPECT_EQ(result["once"], true) << result.dump()
                                        << "; requests that reached the shell: " << tap->requests.size();
        EXPECT_EQ(result["wrong"], json::array());
        // Both callbacks of every request are gone again.
        EXPECT_EQ(result["leftover"], 0);

        // Every request went over the scheme and got exactly one reply; a second
        // reply would show as a console warning about an unknown callback.
        const auto posted = std::count_if(tap->requests.begin(), tap->requests.end(), [](const auto& r) {
          return r->method == "POST" && r->command() == "plugin:webview|print";
        });
        EXPECT_EQ(posted, 10000);
        EXPECT_TRUE(std::all_of(tap->requests.begin(), tap->requests.end(),
                                [](const auto& r) { return r->status == 200u || r->method != "POST"; }));
        EXPECT_TRUE(tap->messages.empty());
        EXPECT_EQ(s.eval_json("window.__testConsole"), json::array());
        expect_still_answered(s);
        s.close_main();
      },
      20s);
  EXPECT_EQ(status, 0);
}

TEST_F(LoadEngine, MalformedMessagesAtVolumeEachGetOneConsoleError) {
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run([&](ShellUnderTest& s) {
    const std::string key = run_key(s, *tap);
    ASSERT_FALSE(key.empty());
    s.capture_console();
    const std::size_t messages_before = tap->messages.size();
    // Texts that are not a well-formed message, a hundred times each, and
    // values that are not text (ignored by the shell without a word).
    const json sent = run_async(s, R"(
      const k = ')" + key + R"(';
      const base = { cmd: 'plugin:webview|print', callback: 1, error: 2, payload: {} };
      const bad = [
        'not json', '', '{', '[]', '42', 'null', '"text"', '\uD800', '{"cmd":1}',
        JSON.stringify({ ...base }),
        JSON.stringify({ ...base, __SHELL_INVOKE_KEY__: 7 }),
        JSON.stringify({ ...base, callback: -1, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, error: 4294967296, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, callback: 1.5, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ cmd: 'x', callback: 1, error: 2, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, options: 5, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, options: { headers: { 'bad name': 'v' } }, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, options: { headers: { 'X-A': 'line\nbreak' } }, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, options: { headers: { 'X-A': 5 } }, __SHELL_INVOKE_KEY__: k }),
        JSON.stringify({ ...base, __SHELL_INVOKE_KEY__: k }).slice(0, -1),
        '{"cmd":"x","__SHELL_INVOKE_KEY__":"' + k + '"',
        '{' + '"a":'.repeat(1000),
      ];
      let count = 0;
      for (let round = 0; round < 100; round++)
        for (const text of bad) { window.ipc.postMessage(text); count++; }
      for (const value of [42, null, {}, [1, 2], true]) window.ipc.postMessage(value);
      return count;
    )");
    ASSERT_TRUE(sent.is_number());
    const auto expected = sent.get<std::size_t>();
    ASSERT_TRUE(wait_until([&] { return tap->messages.size() >= messages_before + expected; }, 30s));
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") == expected; }, 30s));
    pump_for(300ms);
    EXPECT_EQ(tap->messages.size(), messages_before + expected);
    const json console = s.eval_json("window.__testConsole");
    ASSERT_EQ(console.size(), expected);
    for (const auto& entry : console) {
      EXPECT_EQ(entry[0], "error") << entry;
      EXPECT_EQ(entry[1].get<std::string>().find(key), std::string::npos) << entry;
    }
    // No message reached a command.
    EXPECT_TRUE(probe->calls.empty());
    expect_still_answered(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(LoadEngine, WrongKeysGetNoReplyAndStandardErrorNamesNoKey) {
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run([&](ShellUnderTest& s) {
    const std::string key = run_key(s, *tap);
    ASSERT_EQ(key.size(), 20u);
    std::string near_miss = key;
    near_miss.back() = near_miss.back() == 'a' ? 'b' : 'a';
    StderrCapture err;
    const auto started = std::chrono::steady_clock::now();
    // Two hundred direct requests with wrong keys (one character off, a
    // prefix, longer, empty), each raced against a timer, and as many over
    // the message channel.
    const json result = run_async(s,
                                  R"(
      const wrong = [')" + near_miss + R"(', ')" +
                                      key.substr(0, 19) + R"(', ')" + key + R"(x', '',
                     'wrong-key-of-the-page'];
      const outcomes = [];
      for (let i = 0; i < 200; i++) {
        const k = wrong[i % wrong.length];
        outcomes.push(race(direct('plugin%3Awebview%7Cprint', k).then((r) => ({ reply: r }), (e) => ({ failed: String(e) })), 3000));
        window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:webview|print', callback: 1, error: 2, payload: {},
                                                __SHELL_INVOKE_KEY__: k }));
      }
      const settled = await Promise.all(outcomes);
      return { timeouts: settled.filter((o) => o.timeout).length, replies: settled.filter((o) => o.reply).length,
               failed: settled.filter((o) => o.failed).length };
    )",
                                  30s);
    // No reply, and nothing left open: each direct request ends with a
    // network error at once.
    EXPECT_EQ(result, json({{"timeouts", 0}, {"replies", 0}, {"failed", 200}})) << result.dump();

    pump_for(300ms);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // 400 refusals: at most one line a second, the later ones counting
    // those left out.
    const auto lines = meaningful_lines(err.text());
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds) + 2);
    for (const auto& line : lines) {
      EXPECT_EQ(line.rfind("refused a page request with a wrong invoke key", 0), 0u) << line;
      EXPECT_EQ(line.find(key.substr(0, 8)), std::string::npos);
      EXPECT_EQ(line.find("wrong-key-of"), std::string::npos);
    }
    EXPECT_TRUE(probe->calls.empty());
    // The refused requests do not block the next.
    expect_still_answered(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(LoadEngine, OversizedBodiesAndHeadersGetTheSizeRefusal) {
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run([&](ShellUnderTest& s) {
    s.capture_console();
    // A raw body at the limit: refused like any other, and echoed back
    // intact by a command that is allowed, so nothing on the way cuts it. One
    // byte more, or 10 MB, is refused for its size before any command sees it.
    EXPECT_EQ(run_async(s, R"(
      const body = (n) => new Uint8Array(n).map((_, i) => (i * 7) & 255);
      const big = body(1024 * 1024);
      const refused = await outcome(invoke('plugin:webview|print', big));
      const echoed = new Uint8Array(await invoke('plugin:probe|echo', big));
      let same = echoed.length === big.length;
      for (let i = 0; same && i < big.length; i += 4093) same = echoed[i] === big[i];
      return { refused, length: echoed.length, same,
               over: await outcome(invoke('plugin:probe|echo', body(1024 * 1024 + 1))),
               huge: await outcome(invoke('plugin:probe|echo', body(10 * 1024 * 1024))) };
    )",
                        60s),
              json({{"refused", {{"error", kPrintRefusal}}},
                    {"length", 1024 * 1024},
                    {"same", true},
                    {"over", {{"error", kBodyRefusal}}},
                    {"huge", {{"error", kBodyRefusal}}}}));
    ASSERT_EQ(probe->calls.size(), 1u);
    const auto* raw = std::get_if<bridge::RawBytes>(&probe->calls.back().body);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->size(), 1024u * 1024);

    // A 10 MB JSON body and request headers of 32 KB, 64 KB and 1 MB: the
    // bridge's headers and a page header of 64 KB are more than 64 KiB.
    EXPECT_EQ(run_async(s, R"(
      return [
        await outcome(invoke('plugin:webview|print', { text: 'x'.repeat(10 * 1024 * 1024) })),
        await outcome(invoke('plugin:webview|print', {}, { headers: { 'X-Big': 'a'.repeat(32 * 1024) } })),
        await outcome(invoke('plugin:webview|print', {}, { headers: { 'X-Big': 'a'.repeat(64 * 1024) } })),
        await outcome(invoke('plugin:webview|print', {}, { headers: { 'X-Big': 'a'.repeat(1024 * 1024) } })),
      ];
    )",
                        60s),
              json::array({json({{"error", kBodyRefusal}}), json({{"error", kPrintRefusal}}),
                           json({{"error", kHeaderRefusal}}), json({{"error", kHeaderRefusal}})}));

    // A 10 MB text as a script message: one console error about its length,
    // and the text never reached the shell.
    (void)s.eval("window.ipc.postMessage('{\"cmd\":' + 'x'.repeat(10 * 1024 * 1024))");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") == 1; }, 30s));
    EXPECT_EQ(s.eval_json("window.__testConsole[0]"), json::array({"error", kMessageRefusal}));
    EXPECT_EQ(tap->oversized_messages, 1);
    // Everything else went over the scheme: no request fell back to messages.
    EXPECT_TRUE(tap->messages.empty());
    expect_still_answered(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// --- What a request costs the shell ------------------------------------------------

// This process's resident memory now and at its peak, in KiB (the shell runs
// in this process; the page in a web process of its own).
struct Memory {
  long rss_kib = 0;
  long peak_kib = 0;
};
Memory memory_now() {
  Memory m;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kib = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) m.peak_kib = std::stol(line.substr(6));
  }
  return m;
}
// Starts a new peak from the resident memory of now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `step`, then prints how far this process's resident memory rose above
// where it was before: a figure to read (bench/README.md), never a check.
void print_cost(const std::string& what, std::size_t sent_bytes, const std::function<void()>& step) {
  const Memory before = memory_now();
  reset_peak();
  step();
  const Memory after = memory_now();
  const double sent_mib = static_cast<double>(sent_bytes) / (1024 * 1024);
  const double peak_mib = static_cast<double>(after.peak_kib - before.rss_kib) / 1024;
  std::printf("[ memory   ] %s: sent %.1f MiB, resident %.0f MiB before, peak %.0f MiB (+%.1f MiB), %.0f MiB after\n",
              what.c_str(), sent_mib, static_cast<double>(before.rss_kib) / 1024,
              static_cast<double>(after.peak_kib) / 1024, peak_mib, static_cast<double>(after.rss_kib) / 1024);
  std::fflush(stdout);
}

// A loopback address that nothing listens on.
std::string closed_address() {
  LoopbackServer gone;
  return gone.url("/");  // closed when `gone` goes
}

TEST_F(LoadEngine, OversizedInvokesAndAddressesAreRefusedAndCostLittle) {
  server.route("/blocked",
               HttpResponse{200, "text/html", kPage, {{"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  const std::string nowhere = closed_address();
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run([&](ShellUnderTest& s) {
    expect_still_answered(s);
    constexpr std::size_t kHundred = 100u << 20;

    print_cost("100 MB invoke over the scheme", kHundred, [&] {
      EXPECT_EQ(
          run_async(s, "return await outcome(invoke('plugin:webview|print', 'x'.repeat(100 * 1024 * 1024)));", 120s),
          json({{"error", kBodyRefusal}}));
    });
    expect_still_answered(s);

    // The page that blocks the scheme sends its requests as script messages:
    // a message too long gets the console error and no reply.
    navigate(s, server.url("/blocked"));
    expect_still_answered(s);
    ASSERT_FALSE(tap->messages.empty());
    s.capture_console();
    print_cost("100 MB invoke over script messages", kHundred, [&] {
      (void)s.eval("window.__SHELL_INTERNALS__.invoke('plugin:webview|print', 'x'.repeat(100 * 1024 * 1024)); 0", 60s);
      ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") >= 1; }, 120s));
    });
    EXPECT_EQ(tap->oversized_messages, 1);
    EXPECT_EQ(s.eval_json("window.__testConsole.filter((e) => e[0] === 'error')"),
              json::array({json::array({"error", kMessageRefusal})}));
    expect_still_answered(s);

    // A failing address of 10 MB is longer than the shell takes: the page
    // stays as it is. One of 1 MB gets the shell's page, which links only
    // the way back and the start page.
    navigate(s, server.url("/"));
    const std::string here = server.url("/");
    print_cost("10 MB failing address", 10u << 20, [&] {
      const int failures = tap->load_failures;
      (void)s.eval("location.href = '" + nowhere + "?' + 'a'.repeat(10 * 1024 * 1024); 0", 60s);
      ASSERT_TRUE(wait_until([&] { return tap->load_failures > failures; }, 120s));
      pump_for(500ms);
    });
    EXPECT_EQ(s.eval_json("location.href"), here);
    EXPECT_EQ(s.eval_json("document.title"), "load");
    expect_still_answered(s);

    print_cost("1 MB failing address", 1u << 20, [&] {
      (void)s.eval("location.href = '" + nowhere + "?' + 'a'.repeat(1024 * 1024); 0", 60s);
      ASSERT_TRUE(wait_until(
          [&] {
            auto text = s.eval("document.body ? document.body.innerText : ''", 2s);
            return text && text->find("cannot be reached") != std::string::npos;
          },
          60s));
    });
    const json links = s.eval_json("[...document.querySelectorAll('a')].map((a) => a.href)");
    EXPECT_EQ(links, json::array({here, server.url("/")}));
    EXPECT_EQ(s.eval_json("location.href.length").get<std::size_t>(), nowhere.size() + 1 + (1u << 20));
    EXPECT_LT(s.eval_json("document.documentElement.outerHTML.length").get<std::size_t>(), 16u * 1024);
    // Back leads to the page, which answers as before.
    (void)s.eval("document.querySelector('a').click(); 0");
    ASSERT_TRUE(wait_until([&] { return s.eval_json("document.title") == "load"; }, 20s));
    ASSERT_TRUE(s.wait_for_load());
    expect_still_answered(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST_F(LoadEngine, InvalidUtf8InAddressesIsReplacedNotFatal) {
  ShellUnderTest shell(server.url("/"), options());
  const int status = shell.run([&](ShellUnderTest& s) {
    const std::string key = run_key(s, *tap);
    ASSERT_FALSE(key.empty());
    const json ipc = run_async(s, R"(
      const k = ')" + key + R"(';
      return [await direct('%FF', k), await direct('plugin%3Awindow%7C%FF%FE', k), await direct('%C0%80%00', k)];
    )");
    const auto refusal = [](const std::string& cmd) {
      return json(
          {{"status", 200}, {"response", "error"}, {"body", json("Command " + cmd + " not allowed by ACL").dump()}});
    };
    EXPECT_EQ(ipc, json::array({refusal("\xEF\xBF\xBD"), refusal("plugin:window|\xEF\xBF\xBD\xEF\xBF\xBD"),
                                refusal("\xEF\xBF\xBD\xEF\xBF\xBD" + std::string(1, '\0'))}));

    // The local content scheme answers every such path with its one page.
    const json local = run_async(s, R"(
      const out = [];
      for (const path of ['%FF', '%FF%FE.html', '%C0%80', '%00', '..%2F..%2Fetc%2Fpasswd', '%E2%82']) {
        const r = await fetch('shell://localhost/' + path);
        const text = await r.text();
        out.push([r.status, r.headers.get('content-type'), text.includes('<title>KELMORA</title>')]);
      }
      return out;
    )");
    ASSERT_EQ(local.size(), 6u);
    for (const auto& entry : local) EXPECT_EQ(entry, json::array({200, "text/html", true}));
    expect_still_answered(s);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

// --- Replies for pages that are gone -------------------------------------------------

struct Transport {
  const char* name;
  const char* path;
  bool messages;  // requests go as script messages (the scheme is blocked)
};

std::ostream& operator<<(std::ostream& out, const Transport& t) { return out << t.name; }

constexpr std::size_t kHeld = 4;

// Runs `checks` in the shell and closes the main window after them if they
// did not, so that a failed assertion ends the run instead of leaving it open.
int run_then_close(ShellUnderTest& shell, const std::function<void(ShellUnderTest&)>& checks) {
  return shell.run([&](ShellUnderTest& s) {
    checks(s);
    if (s.app().shell().native_window("main")) s.close_main();
  });
}

// Requests held by a command while their page goes away, over the scheme and
// over script messages.
class LoadEngineFault : public LoadEngine, public ::testing::WithParamInterface<Transport> {
 protected:
  LoadEngineFault() {
    // Never from a cache: a reload shows as a second request for the page.
    server.route("/", HttpResponse{200, "text/html", kPage, {{"Cache-Control", "no-store"}}});
    server.route("/blocked", HttpResponse{200,
                                          "text/html",
                                          kPage,
                                          {{"Cache-Control", "no-store"},
                                           {"Content-Security-Policy", std::string(kBlockingPolicy)}}});
  }

  std::size_t page_requests() const {
    return static_cast<std::size_t>(std::count_if(server.requests().begin(), server.requests().end(),
                                                  [&](const HttpRequest& r) { return r.path == GetParam().path; }));
  }

  // The page asks for kHeld held commands and the shell holds them all, on
  // the transport of this case.
  void hold_requests(ShellUnderTest& s) {
    (void)s.eval("for (let i = 0; i < " + std::to_string(kHeld) +
                 "; i++) window.__SHELL_INTERNALS__.invoke('plugin:probe|hold', { i }); 0");
    ASSERT_TRUE(wait_until([&] { return probe->held.size() == kHeld; }));
    const auto posted = tap->posted_commands();
    const auto held_posts = std::count(posted.begin(), posted.end(), "plugin:probe|hold");
    const auto held_messages = std::count_if(tap->messages.begin(), tap->messages.end(), [](const std::string& m) {
      return m.find("plugin:probe|hold") != std::string::npos;
    });
    EXPECT_EQ(static_cast<std::size_t>(held_posts), GetParam().messages ? 0 : kHeld);
    EXPECT_EQ(static_cast<std::size_t>(held_messages), GetParam().messages ? kHeld : 0);
  }

  // Answers held requests [from, to). Over the scheme each answer is seen
  // reaching the backend's responder for the engine's request.
  void answer_held(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
      probe->held.at(i).respond(bridge::InvokeResponse::json(json({{"late", i}}).dump()));
    if (GetParam().messages) return;
    const auto answered = std::count_if(tap->requests.begin(), tap->requests.end(), [](const auto& r) {
      return r->command() == "plugin:probe|hold" && r->status == 200u;
    });
    EXPECT_EQ(static_cast<std::size_t>(answered), to);
  }
};

TEST_P(LoadEngineFault, RepliesForAClosedWebViewAreDropped) {
  ShellUnderTest shell(server.url(GetParam().path), options());
  const int status = run_then_close(shell, [&](ShellUnderTest& s) {
    ASSERT_NO_FATAL_FAILURE(hold_requests(s));
    s.close_main();
    ASSERT_TRUE(wait_until([&] { return s.app().shell().native_webview("main") == nullptr; }));
    // The loop still runs: half the answers go the whole way to the backend,
    // which finds the view gone.
    StderrCapture err;
    answer_held(0, kHeld / 2);
    pump_for(300ms);
    EXPECT_EQ(meaningful_lines(err.text()), std::vector<std::string>{});
  });
  EXPECT_EQ(status, 0);
  // The other half after the shell and its loop are gone.
  StderrCapture err;
  answer_held(kHeld / 2, kHeld);
  pump_for(100ms);
  EXPECT_EQ(meaningful_lines(err.text()), std::vector<std::string>{});
}

TEST_P(LoadEngineFault, KilledWebProcessReloadsAndLateRepliesOnlyWarn) {
  ShellUnderTest shell(server.url(GetParam().path), options());
  const int status = run_then_close(shell, [&](ShellUnderTest& s) {
    ASSERT_NO_FATAL_FAILURE(hold_requests(s));
    const std::size_t loads = page_requests();
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (const auto& [pid, ancestors] : processes) kill(pid, SIGKILL);
    ASSERT_TRUE(wait_until([&] { return page_requests() > loads; }, 20s));
    ASSERT_TRUE(s.wait_for_load());
    EXPECT_EQ(s.eval_json("window.isShell"), true);

    s.capture_console();
    StderrCapture err;
    answer_held(0, kHeld);
    if (GetParam().messages) {
      // Each reply is run in the reloaded page, which knows no such callback:
      // one warning each.
      ASSERT_TRUE(wait_until([&] { return s.eval_json("window.__testConsole.length") == kHeld; }));
    }
    pump_for(300ms);
    const json console = s.eval_json("window.__testConsole");
    ASSERT_EQ(console.size(), GetParam().messages ? kHeld : 0) << console.dump();
    for (const auto& entry : console) {
      EXPECT_EQ(entry[0], "warn") << entry;
      EXPECT_NE(entry[1].get<std::string>().find("reloaded"), std::string::npos) << entry;
    }
    EXPECT_EQ(meaningful_lines(err.text()), std::vector<std::string>{});
    expect_still_answered(s);
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, LoadEngineFault,
                         ::testing::Values(Transport{"scheme", "/", false}, Transport{"messages", "/blocked", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmora::test
