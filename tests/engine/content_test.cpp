// The local content scheme as a page sees it: a page on a loopback server
// fetches shell:// addresses and gets the blank page, with the headers that
// let the start page's origin read it.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <vector>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/support/harness.hpp"
#include "platform/platform.hpp"

namespace kelmora::test {
namespace {

const std::string kBlankPage =
    "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"><title>KELMORA</title></head>\n<body></body>\n</html>\n";

const HttpResponse kPage{200, "text/html", "<!doctype html><title>page</title><p>page</p>", {}};

// Records what the shell hands the engine for each shell:// request, by
// wrapping the backend's web views' reports.
struct SchemeLog {
  std::vector<std::pair<std::string, platform::SchemeResponse>> responses;  // URI, response
  std::mutex mutex;
};

class RecordingResponder final : public platform::SchemeResponder {
 public:
  RecordingResponder(std::shared_ptr<SchemeLog> log, std::string uri, std::shared_ptr<platform::SchemeResponder> inner)
      : m_log(std::move(log)), m_uri(std::move(uri)), m_inner(std::move(inner)) {}
  void respond(platform::SchemeResponse response) override {
    {
      std::lock_guard lock(m_log->mutex);
      m_log->responses.emplace_back(m_uri, response);
    }
    m_inner->respond(std::move(response));
  }

 private:
  std::shared_ptr<SchemeLog> m_log;
  std::string m_uri;
  std::shared_ptr<platform::SchemeResponder> m_inner;
};

class RecordingEvents final : public platform::WebViewEvents {
 public:
  RecordingEvents(std::shared_ptr<SchemeLog> log, platform::WebViewEvents& inner)
      : m_log(std::move(log)), m_inner(inner) {}
  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    if (scheme == "shell") responder = std::make_shared<RecordingResponder>(m_log, request.uri, std::move(responder));
    m_inner.scheme_request(scheme, std::move(request), std::move(responder));
  }
  void script_message(std::string text) override { m_inner.script_message(std::move(text)); }
  void drag(const platform::DragEvent& event) override { m_inner.drag(event); }
  void web_process_terminated() override { m_inner.web_process_terminated(); }

 private:
  std::shared_ptr<SchemeLog> m_log;
  platform::WebViewEvents& m_inner;
};

class RecordingPlatform final : public platform::Platform {
 public:
  RecordingPlatform(std::unique_ptr<platform::Platform> inner, std::shared_ptr<SchemeLog> log)
      : m_inner(std::move(inner)), m_log(std::move(log)) {}
  void run(platform::AppEvents& events) override { m_inner->run(events); }
  void stop() override { m_inner->stop(); }
  bool post(std::function<void()> task) override { return m_inner->post(std::move(task)); }
  void activate() override { m_inner->activate(); }
  std::vector<platform::Monitor> monitors() const override { return m_inner->monitors(); }
  Expected<std::unique_ptr<platform::NativeWindow>> create_window(const platform::WindowAttributes& attributes,
                                                                  platform::WindowEvents& events) override {
    return m_inner->create_window(attributes, events);
  }
  Expected<std::unique_ptr<platform::NativeWebView>> create_webview(platform::NativeWindow& window,
                                                                    const platform::WebViewAttributes& attributes,
                                                                    platform::WebViewEvents& events) override {
    m_events.push_back(std::make_unique<RecordingEvents>(m_log, events));
    return m_inner->create_webview(window, attributes, *m_events.back());
  }
  Expected<void> install_menu(const platform::MenuBar& menu) override { return m_inner->install_menu(menu); }
  std::optional<std::string> engine_version() const override { return m_inner->engine_version(); }

 private:
  std::unique_ptr<platform::Platform> m_inner;
  std::shared_ptr<SchemeLog> m_log;
  std::vector<std::unique_ptr<RecordingEvents>> m_events;
};

// Fetches `address` from the page: status, content type and body, or the
// error text.
nlohmann::json fetch_from_page(ShellUnderTest& s, const std::string& address) {
  auto result = s.eval_async("try { const r = await fetch(" + nlohmann::json(address).dump() +
                             "); return { status: r.status, type: r.headers.get('content-type'), body: await r.text() }; }"
                             " catch (e) { return { error: String(e) }; }");
  if (!result) return {{"error", result.error().message}};
  return nlohmann::json::parse(*result);
}

TEST(LocalContent, EveryShellAddressGivesTheBlankPageToTheStartOrigin) {
  LoopbackServer server;
  server.route("/", kPage);
  auto log = std::make_shared<SchemeLog>();
  ShellUnderTest::Options options;
  options.wrap_platform = [log](std::unique_ptr<platform::Platform> inner) -> std::unique_ptr<platform::Platform> {
    return std::make_unique<RecordingPlatform>(std::move(inner), log);
  };
  const std::vector<std::string> addresses = {
      "shell://localhost",        "shell://localhost/",           "shell://localhost/index.html",
      "shell://localhost/index.html?x=1#top", "shell://localhost/app.js", "shell://otherhost/index.html",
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
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->responses.size(), addresses.size());
  for (const auto& [uri, response] : log->responses) {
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
