// Text messages posted to the "ipc" script message handler, and the address
// of the frame that posted them.
//
// Input: the frame address on the first line, the message text after it.
// "@KEY@" in the text stands for the run's invoke key; the size placeholders
// of fuzz_input.hpp stand for deep nesting and oversized fields.

#include <string>
#include <vector>

#include "bridge/page_input.hpp"
#include "bridge/transport.hpp"
#include "fuzz/fuzz_input.hpp"

namespace {

using namespace kelmora;

class RecordingSink : public bridge::RequestSink {
 public:
  void dispatch(const bridge::PageRef&, bridge::InvokeRequest request, bridge::Responder responder) override {
    ++dispatched;
    responder.respond(bridge::InvokeResponse::error_message("Command " + request.cmd + " not allowed by ACL"));
  }
  int dispatched = 0;
};

const bridge::InvokeKey& run_key() {
  static const bridge::InvokeKey key = [] {
    auto made = bridge::InvokeKey::generate();
    if (!made) fuzz::fail("no entropy for the invoke key");
    return std::move(*made);
  }();
  return key;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::string frame_url(fuzz::take_line(text));
  std::string message =
      fuzz::expand_sizes(fuzz::replace_all(std::string(text), fuzz::kKeyPlaceholder, run_key().text()));

  RecordingSink sink;
  std::vector<std::string> scripts;
  bridge::IpcMessageHandler handler(
      run_key(), bridge::PageRef{"main", "main"}, [] { return true; }, sink);
  handler.handle(std::move(message), std::move(frame_url),
                 [&scripts](std::string script) { scripts.push_back(std::move(script)); });

  fuzz::check(scripts.size() <= 1, "more than one script for one message");
  fuzz::check(sink.dispatched <= 1, "one message dispatched twice");
  if (sink.dispatched) {
    fuzz::check(scripts.size() == 1, "a dispatched message got no reply");
    fuzz::check(starts_with(scripts.front(), "window.__SHELL_INTERNALS__.runCallback("),
                "a reply that is not a callback");
  } else if (!scripts.empty()) {
    const std::string& script = scripts.front();
    fuzz::check(starts_with(script, "console.error(\"") && script.back() == ')', "a malformed message not reported",
                script);
    fuzz::check(script.find(run_key().text()) == std::string::npos, "the invoke key in the page console", script);
    // The console repeats only a capped part of the page's text.
    fuzz::check(script.size() <= 2048, "an uncapped echo in the page console", script.substr(0, 2048));
  }
  return 0;
}
