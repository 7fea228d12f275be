// The local content scheme as a page sees it: a page on a loopback server
// fetches shell:// addresses and gets the blank page, with the headers that
// let the start page's origin read it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/support/harness.hpp"
#include "engine/support/webview_tap.hpp"

namespace kelmora::test {
namespace {

const std::string kBlankPage =
    "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"><title>KELMORA</title></head>\n<body></body>\n</html>\n";

const HttpResponse kPage{200, "text/html", "<!doctype html><title>page</title><p>page</p>", {}};

// Fetches `address` from the page: status, content type and body, or the
// error text.
nlohmann::json fetch_from_page(ShellUnderTest& s, const std::string& address) {
  auto result =
      s.eval_async("try { const r = await fetch(" + nlohmann::json(address).dump() +
                   "); return { status: r.status, type: r.headers.get('content-type'), body: await r.text() }; }"
                   " catch (e) { return { error: String(e) }; }");
  if (!result) return {{"error", result.error().message}};
  return nlohmann::json::parse(*result);
}

TEST(LocalContent, EveryShellAddressGivesTheBlankPageToTheStartOrigin) {
  LoopbackServer server;
  server.route("/", kPage);
  auto tap = std::make_shared<WebViewTap>();
  ShellUnderTest::Options options;
  options.wrap_platform = WebViewTap::wrapper(tap);
  const std::vector<std::string> addresses = {
      "shell://localhost",
      "shell://localhost/",
      "shell://localhost/index.html",
      "shell://localhost/index.html?x=1#top",
      "shell://localhost/app.js",
      "shell://otherhost/index.html",
      "shell://localhost/%69ndex.html",
  };
  ShellUnderTest shell(server.url("/"), options);
  const int status = shell.run([&](ShellUnderTest& s) {
    for (const auto& address : addresses) {
      SCOPED_TRACE(address);
      const auto got = fetch_from_page(s, address);
      ASSERT_FALSE(got.contains("error")) << got.dump();
      EXPECT_EQ(got["status"], 200);
      EXPECT_EQ(got["type"], "text/html");
      EXPECT_EQ(got["body"], kBlankPage);
    }
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  // Every response names the start page's origin and sends no policy.
  std::lock_guard lock(tap->mutex);
  EXPECT_EQ(tap->shell_responses.size(), addresses.size());
  for (const auto& [uri, response] : tap->shell_responses) {
    SCOPED_TRACE(uri);
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : response.headers) headers[name] = value;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], server.origin());
    EXPECT_EQ(headers["content-type"], "text/html");
    EXPECT_EQ(headers.count("Content-Security-Policy"), 0u);
  }
}

TEST(LocalContent, APageOfAnotherOriginCannotReadIt) {
  // The scheme allows the origin of the start address only: after
  // navigating to another origin, the page's read is refused by CORS.
  LoopbackServer start, other;
  start.route("/", kPage);
  other.route("/", kPage);
  ShellUnderTest shell(start.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    EXPECT_FALSE(fetch_from_page(s, "shell://localhost/").contains("error"));
    (void)s.eval("location.href = " + nlohmann::json(other.url("/")).dump());
    ASSERT_TRUE(wait_until([&] { return !other.requests().empty(); }));
    ASSERT_TRUE(s.wait_for_load());
    const auto got = fetch_from_page(s, "shell://localhost/");
    EXPECT_TRUE(got.contains("error")) << got.dump();
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(LocalContent, AnswersForCancelledRequestsAndAClosedViewAreDropped) {
  LoopbackServer server;
  server.route("/", kPage);
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    // Requests the page gives up on before their answer comes back.
    auto aborted = s.eval_async(R"(
      const tries = [];
      for (let i = 0; i < 50; ++i) {
        const c = new AbortController();
        tries.push(fetch('shell://localhost/?n=' + i, { signal: c.signal }).then(() => 'done', e => e.name));
        c.abort();
      }
      const outcomes = await Promise.all(tries);
      const after = await fetch('shell://localhost/');
      return { aborted: outcomes.filter(o => o === 'AbortError').length, after: after.status };)");
    ASSERT_TRUE(aborted.ok()) << aborted.error().message;
    const auto outcome = nlohmann::json::parse(*aborted);
    EXPECT_EQ(outcome["aborted"], 50);
    EXPECT_EQ(outcome["after"], 200);
    // Requests still being answered when the window goes.
    (void)s.eval("for (let i = 0; i < 200; ++i) fetch('shell://localhost/?late=' + i).catch(() => {}); 0");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
