#pragma once
// Helpers for real-engine tests of the page bridge:
//
// - WireTap: a platform backend wrapped so that every "ipc" scheme request,
//   its reply and every script message of the web views are recorded on
//   their way into the shell, exactly as the engine delivered them;
// - a "probe" command group whose commands are granted to loopback pages and
//   the local page, so a test can see a request succeed and hold a reply;
// - StderrCapture: what this process writes to standard error meanwhile.
//
// Everything here runs on the main thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/invoke.hpp"
#include "engine/support/harness.hpp"

namespace kelmora::test {

struct TappedRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, as the shell read it (only a request with the key is read).
  std::string body;
  int body_reads = 0;
  // The reply, once the shell gave one.
  std::optional<unsigned> status;
  std::vector<std::pair<std::string, std::string>> reply_headers;
  std::string reply_body;
  // The shell ended it with a network error instead of a reply.
  bool failed = false;

  // First header called `name` (letter case ignored), nullopt if absent.
  std::optional<std::string> header(std::string_view name) const;
  // The command string, decoded from the address.
  std::string command() const;
};

struct WireTap {
  std::vector<std::shared_ptr<TappedRequest>> requests;  // scheme "ipc" only
  std::vector<std::string> messages;                     // script messages
  int oversized_messages = 0;                            // script messages too long to be copied
  int pages_replaced = 0;                                // documents committed in the main frame
  int load_failures = 0;                                 // main-frame loads that failed

  // The commands of the scheme requests with method POST, in arrival order.
  std::vector<std::string> posted_commands() const;
};

// A "probe" group: "echo" answers with the request body (JSON or raw),
// "hold" keeps its responder in `held` for the test to answer later.
struct Probe {
  std::vector<bridge::Responder> held;
  std::vector<bridge::InvokeRequest> calls;
};

// Options that run the shell with the wire tap and the probe group (granted
// to http://127.0.0.1 on any port and to the local page).
ShellUnderTest::Options bridge_test_options(std::shared_ptr<WireTap> tap, std::shared_ptr<Probe> probe);

// Redirects file descriptor 2 into a pipe for its lifetime.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written so far.
  std::string text();

 private:
  int m_saved = -1;
  int m_read = -1;
  std::string m_text;
};

// Every line of `text` that is not one of GTK's harmless bus warnings.
std::vector<std::string> meaningful_lines(const std::string& text);

}  // namespace kelmora::test
