#pragma once
// Requests to the custom URL schemes a web view serves, their answers, and
// how much of what a page sends a backend reads.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmora::platform {

// How much of what a page sends a backend reads and copies. The core
// decides the numbers (WebViewEvents::input_limits); a backend measures
// without copying, copies nothing of a part beyond its limit and says which
// limit was passed, so that the core gives the documented answer.
struct InputLimits {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t uri_bytes = kNone;     // the address of a custom scheme request
  std::size_t header_bytes = kNone;  // its header names and values together
  std::size_t body_bytes = kNone;    // its body
  // A script message, in UTF-16 code units (what the page's `length` says).
  std::size_t message_length = kNone;
  // An address the engine reports for a failed main-frame load (also the
  // history entry shown then).
  std::size_t address_bytes = kNone;
};

// One request to a custom URL scheme.
struct SchemeRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  // The body is not copied with the request: the core reads it through the
  // request's responder (SchemeResponder::read_body), and only when it
  // trusts the sender.
  //
  // The first limit of InputLimits the request passed: the address or the
  // headers, checked in this order by the backend (the body's limit is
  // checked by whoever reads it). The backend then copies only the method:
  // uri and headers stay empty.
  enum class Oversize { None, Uri, Headers, Body };
  Oversize oversize = Oversize::None;
};

struct SchemeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // raw bytes
};

// Answers one scheme request. respond() may be called from any thread, at most
// once; an answer for a closed web view or a cancelled request is dropped.
// Dropping the responder without answering leaves the request unanswered.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void respond(SchemeResponse response) = 0;
  // Ends the request with a network error instead of a response: the page
  // learns only that it failed. Same threads and same once-only rule as
  // respond() (the two together count as one answer). The default leaves
  // the request unanswered.
  virtual void fail() {}
  // The request's body, at most `limit` bytes of it; nothing when it is
  // longer (the rest is never read). Main thread only, at most once, before
  // the answer. Reading a body hands the engine's reader whatever the
  // sender made (a Blob, a File, a form, a stream), and that reader has
  // faults of its own: the core reads a body only from a sender it trusts.
  // The default is an empty body.
  virtual std::optional<std::string> read_body(std::size_t limit) {
    (void)limit;
    return std::string();
  }
};

}  // namespace kelmora::platform
