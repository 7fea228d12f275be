// Requests to the "ipc" scheme as a page can shape them: any method, URI,
// headers and body.
//
// Input: the method on the first line, the URI on the second, then header
// lines "Name: value" up to an empty line, then the body. "@KEY@" in the value
// of Shell-Invoke-Key stands for the run's invoke key (only there, so that an
// error reply that repeats another header cannot be mistaken for a leak). The
// size placeholders of fuzz_input.hpp stand for deep nesting and oversized
// fields in the URI, header values and the body.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/invoke.hpp"
#include "bridge/transport.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

using namespace kelmora;

// Records what passes the key check and refuses it as the dispatch does when
// no grant applies.
class RecordingSink : public bridge::RequestSink {
 public:
  void dispatch(const bridge::PageRef&, bridge::InvokeRequest request, bridge::Responder responder) override {
    ++dispatched;
    responder.respond(bridge::InvokeResponse::error_message("Command " + request.cmd + " not allowed by ACL"));
  }
  int dispatched = 0;
};

// Holds the body as the engine would and counts the reads: the core may
// read it only from a request that carries the run's key.
class RecordingResponder : public platform::SchemeResponder {
 public:
  explicit RecordingResponder(std::string body) : m_body(std::move(body)) {}
  std::optional<std::string> read_body(std::size_t limit) override {
    ++body_reads;
    if (m_body.size() > limit) return std::nullopt;
    return m_body;
  }
  void respond(platform::SchemeResponse response) override {
    std::lock_guard lock(m_mutex);
    responses.push_back(std::move(response));
  }
  void fail() override {
    std::lock_guard lock(m_mutex);
    ++failures;
  }
  std::vector<platform::SchemeResponse> responses;
  int failures = 0;
  int body_reads = 0;

 private:
  std::mutex m_mutex;
  std::string m_body;
};

const std::string* header(const platform::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return &value;
  return nullptr;
}

const bridge::InvokeKey& run_key() {
  static const bridge::InvokeKey key = [] {
    auto made = bridge::InvokeKey::generate();
    if (!made) fuzz::fail("no entropy for the invoke key");
    return std::move(*made);
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  platform::SchemeRequest request;
  request.method = std::string(fuzz::take_line(text));
  request.uri = fuzz::expand_sizes(std::string(fuzz::take_line(text)));
  while (!text.empty()) {
    std::string_view line = fuzz::take_line(text);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    std::string text = fuzz::expand_sizes(std::string(value));
    if (name == bridge::kInvokeKeyHeader)
      text = fuzz::replace_all(std::move(text), fuzz::kKeyPlaceholder, run_key().text());
    request.headers.emplace_back(std::string(name), std::move(text));
  }
  const std::string body = fuzz::expand_sizes(std::string(text));
  const std::string* presented = bridge::find_header(request.headers, bridge::kInvokeKeyHeader);
  const bool key_presented = presented && *presented == run_key().text();
  const bool is_post = request.method == "POST";
  // The fuzzer learns the key from the comparisons it watches and may put it
  // anywhere; an error that repeats the page's own URI, body or another
  // header is no leak.
  const std::string& key_text = run_key().text();
  bool key_elsewhere = request.uri.find(key_text) != std::string::npos || body.find(key_text) != std::string::npos;
  for (const auto& [name, value] : request.headers)
    if (name != bridge::kInvokeKeyHeader && value.find(key_text) != std::string::npos) key_elsewhere = true;

  RecordingSink sink;
  auto responder = std::make_shared<RecordingResponder>(body);
  bridge::IpcSchemeHandler handler(
      run_key(), bridge::PageRef{"main", "main"}, [] { return true; }, sink);
  handler.handle(std::move(request), responder);

  fuzz::check(responder->responses.size() + responder->failures == 1, "not exactly one end to one request");
  fuzz::check(sink.dispatched <= 1, "one request dispatched twice");
  fuzz::check(responder->body_reads <= 1, "a body read twice");
  fuzz::check(responder->body_reads == 0 || key_presented, "a body read without the run's key");
  if (responder->failures) {
    // Only a POST whose key is wrong ends with a network error.
    fuzz::check(is_post && sink.dispatched == 0, "a request that passed the checks failed without a reply");
    return 0;
  }
  const auto& response = responder->responses.front();
  const std::string* allow_origin = header(response, "Access-Control-Allow-Origin");
  fuzz::check(allow_origin && *allow_origin == "*", "a reply without Access-Control-Allow-Origin: *");
  fuzz::check(header(response, "Access-Control-Expose-Headers") != nullptr, "a reply without the expose header");
  if (sink.dispatched) {
    fuzz::check(response.status == 200, "a dispatched request answered with a status other than 200");
    const std::string* kind = header(response, "Shell-Response");
    fuzz::check(kind && *kind == "error", "a refusal without Shell-Response: error");
  } else {
    fuzz::check(response.status == 200 || response.status == 405 || response.status == 500,
                "an early failure with an undocumented status");
  }
  if (response.status == 500 && !key_elsewhere) {
    // No error text repeats the presented key or the run's key.
    fuzz::check(response.body.find(run_key().text()) == std::string::npos, "the invoke key in an error reply");
  }
  return 0;
}
