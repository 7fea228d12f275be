/*
 * Puts recorders between the web engine and the shell and adds a small command group, so that a
 * test can check both what the page sent and what came back. bridge_test_options wires it all:
 * events pass through TapEvents, which notes them in the shared WireTap and forwards them, while
 * each ipc request's responder is wrapped so that its reply lands in the same record. Calls that
 * get past the grants to the probe group are kept in the shared Probe. StderrCapture and
 * meaningful_lines stand apart and collect what the process prints.
 */
#include "engine/support/bridge_tap.hpp"
#include "engine/support/event_tap_platform.hpp"
#include "engine/support/forwarding_events.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "bridge/authority.hpp"
#include "bridge/command_group.hpp"
#include "bridge/groups.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/permissions.hpp"
#include "support/url.hpp"
#include "support/url_pattern.hpp"

namespace kelmora::test {

namespace {

// Header names compare without regard to ASCII case, so "Shell-Invoke-Key" finds
// "shell-invoke-key". The length check comes first because the loop indexes both views by the size
// of `a`.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

// Records the reply on its way back to the engine.
class TapResponder final : public platform::SchemeResponder {
 public:
  TapResponder(std::shared_ptr<TappedRequest> record, std::shared_ptr<platform::SchemeResponder> inner)
      : m_record(std::move(record)), m_inner(std::move(inner)) {}
  void respond(platform::SchemeResponse response) override {
    // Copied before the forward, which moves the response away.
    m_record->status = response.status;
    m_record->reply_headers = response.headers;
    m_record->reply_body = response.body;
    m_inner->respond(std::move(response));
  }
  void fail() override {
    m_record->failed = true;
    m_inner->fail();
  }
  std::optional<std::string> read_body(std::size_t limit) override {
    auto body = m_inner->read_body(limit);
    // Counts attempts, so a read that yields nothing still counts; the body is stored only when
    // there is one. The request body test relies on this count being 0 for requests without the
    // right key.
    ++m_record->body_reads;
    if (body) m_record->body = *body;
    return body;
  }

 private:
  std::shared_ptr<TappedRequest> m_record;
  std::shared_ptr<platform::SchemeResponder> m_inner;
};

class TapEvents final : public ForwardingWebViewEvents {
 public:
  TapEvents(WireTap& tap, platform::WebViewEvents& inner) : ForwardingWebViewEvents(inner), m_tap(tap) {}
  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    // Other schemes pass through unrecorded, with their own responder.
    if (scheme == "ipc") {
      auto record = std::make_shared<TappedRequest>();
      record->method = request.method;
      record->uri = request.uri;
      record->headers = request.headers;
      // Listed before it is forwarded, so a request that is never answered still shows up. The
      // list and the TapResponder share the record, and the reply is filled in later.
      m_tap.requests.push_back(record);
      responder = std::make_shared<TapResponder>(record, std::move(responder));
    }
    ForwardingWebViewEvents::scheme_request(scheme, std::move(request), std::move(responder));
  }
  void script_message(std::string text, std::shared_ptr<platform::ScriptReplier> replier) override {
    m_tap.messages.push_back(text);
    ForwardingWebViewEvents::script_message(std::move(text), std::move(replier));
  }
  void oversized_script_message(std::shared_ptr<platform::ScriptReplier> replier) override {
    ++m_tap.oversized_messages;
    ForwardingWebViewEvents::oversized_script_message(std::move(replier));
  }
  void load_committed(const std::string& url) override {
    ++m_tap.pages_replaced;
    ForwardingWebViewEvents::load_committed(url);
  }
  void load_failed(const platform::LoadFailure& failure) override {
    ++m_tap.load_failures;
    ForwardingWebViewEvents::load_failed(failure);
  }

 private:
  WireTap& m_tap;
};

class ProbeGroup final : public bridge::CommandGroup {
 public:
  explicit ProbeGroup(std::shared_ptr<Probe> probe) : m_probe(std::move(probe)) {}
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall& call) override {
    // Noted before the command is looked at, so even a command this group turns down with false is
    // recorded.
    m_probe->calls.push_back(call.request);
    if (call.command == "echo") {
      // The answer takes the form of the question: bytes 1, 2, 255 come back as raw bytes, {"a":
      // 1} as JSON text.
      if (const auto* raw = std::get_if<bridge::RawBytes>(&call.request.body)) {
        call.responder.respond(bridge::InvokeResponse::raw(*raw));
      } else {
        call.responder.respond(bridge::InvokeResponse::json(std::get<nlohmann::json>(call.request.body).dump()));
      }
      return true;
    }
    if (call.command == "hold") {
      // No answer is given here: the page's call stays pending until a test responds through the
      // kept responder.
      m_probe->held.push_back(call.responder);
      return true;
    }
    return false;
  }

 private:
  std::string m_name = "probe";
  std::shared_ptr<Probe> m_probe;
};

bridge::GrantTable probe_grants() {
  bridge::GrantTable table;
  auto loopback = url::UrlPattern::compile("http://127.0.0.1:*/*");
  if (!loopback) throw std::runtime_error(loopback.error().debug());
  for (const char* command : {"plugin:probe|echo", "plugin:probe|hold"}) {
    bridge::ResolvedGrant remote;
    remote.webviews = {"*"};
    remote.origin = bridge::ResolvedGrant::Remote{*loopback};
    bridge::ResolvedGrant local;
    local.webviews = {"*"};
    local.origin = bridge::ResolvedGrant::Local{};
    table.allowedCommands[command] = {remote, local};
  }
  return table;
}

}  // namespace

// The first match wins when a name occurs twice; nullopt means the header is absent, which differs
// from an empty value.
std::optional<std::string> TappedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::string TappedRequest::command() const {
  auto parsed = url::parse(uri);
  if (!parsed) return {};
  std::string path = parsed->pathname();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return url::percent_decode(path);
}

// In order of arrival; requests with other methods are left out.
std::vector<std::string> WireTap::posted_commands() const {
  std::vector<std::string> commands;
  for (const auto& request : requests) {
    if (request->method == "POST") commands.push_back(request->command());
  }
  return commands;
}

// The lambdas hold the tap and probe by shared pointer, so both outlive this call and stay
// readable by the test that passed them in.
ShellUnderTest::Options bridge_test_options(std::shared_ptr<WireTap> tap, std::shared_ptr<Probe> probe) {
  ShellUnderTest::Options options;
  options.wrap_platform = [tap](std::unique_ptr<platform::Platform> inner) -> std::unique_ptr<platform::Platform> {
    return std::make_unique<EventTapPlatform>(
        std::move(inner), [tap](platform::WebViewEvents& events) -> std::unique_ptr<platform::WebViewEvents> {
          return std::make_unique<TapEvents>(*tap, events);
        });
  };
  options.prepare_context = [](app::GeneratedContext& context) {
    context.authority =
        std::make_unique<bridge::CommandAuthority>(bridge::build_permission_catalogue(), probe_grants());
  };
  options.core_groups = [probe] {
    auto drag = bridge::drag_region_script(KELMORA_OS_NAME);
    auto groups = bridge::make_core_groups(bridge::CoreGroupScripts{
        bridge::path_constants_script(), bridge::listener_removal_script(), *drag, bridge::print_override_script()});
    // Added to the regular core groups, so the page's other commands keep their usual handlers.
    groups.push_back(std::make_unique<ProbeGroup>(probe));
    return groups;
  };
  return options;
}

StderrCapture::StderrCapture() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Text still buffered belongs to the old stderr and has to leave before descriptor 2 is
  // redirected.
  std::fflush(stderr);
  m_saved = dup(2);
  dup2(fds[1], 2);
  close(fds[1]);
  m_read = fds[0];
  // Lets text() stop once the pipe is empty; a blocking read would wait there, as descriptor 2
  // keeps the write end open.
  fcntl(m_read, F_SETFL, O_NONBLOCK);
}

StderrCapture::~StderrCapture() {
  // Flushed while descriptor 2 is still the pipe, so captured text does not spill into the
  // restored stderr.
  std::fflush(stderr);
  if (m_saved >= 0) {
    dup2(m_saved, 2);
    close(m_saved);
  }
  if (m_read >= 0) close(m_read);
}

// Drains the pipe into m_text and returns everything captured so far, so a second call repeats the
// earlier text with any new output after it.
std::string StderrCapture::text() {
  std::fflush(stderr);
  char buffer[4096];
  while (m_read >= 0) {
    ssize_t n = read(m_read, buffer, sizeof buffer);
    if (n <= 0) break;
    m_text.append(buffer, static_cast<std::size_t>(n));
  }
  return m_text;
}

// Drops empty lines and those mentioning the accessibility or session bus, which depend on the
// desktop the test runs on.
std::vector<std::string> meaningful_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.find("a11y bus") != std::string::npos || line.find("session bus") != std::string::npos)
      continue;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kelmora::test
