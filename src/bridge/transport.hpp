#pragma once
// The two ways a page request reaches the shell and its reply goes back:
//
// - the "ipc" URL scheme: the page POSTs to ipc://localhost/<encoded command>
//   with the callback ids and the invoke key in headers and the arguments in
//   the body; the reply is an HTTP-like response;
// - the "ipc" script message: the page posts one JSON text; the reply is a
//   script evaluated in the page that runs the page's callback.
//
// Both build an InvokeRequest, check its invoke key and hand it to the
// RequestSink (the command dispatch), which answers exactly once. A request
// with a wrong key gets no reply: over the scheme it ends with a network
// error, so that nothing stays open; each refusal goes to the WrongKeyReport.
//
// Nothing here recurses over a page's value deeper than kMaxJsonNesting, and
// a console error repeats at most a capped part of the page's text.
//
// A request may carry at most what request_limits() says (every command of
// this program is refused, so no page needs more). The backend copies nothing
// beyond them; the handlers check them again, for backends that copy whole
// requests. Over the scheme, a POST beyond a limit gets the 500 reply
// oversize_message() names, before its invoke key is looked at:
// the answer depends on sizes alone and tells nothing about the key. Over
// script messages, a text beyond its limit gets one console error.
//
// Thread rule: handle() is called on the main thread. Replies may be produced
// on any thread; the scheme responder and the `evaluate` function passed in
// must accept calls from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/invoke.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/page_input.hpp"
#include "platform/scheme.hpp"
#include "platform/web_view.hpp"

namespace kelmora::bridge {

inline constexpr std::string_view kInvokeKeyHeader = "Shell-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Shell-Callback";
inline constexpr std::string_view kErrorHeader = "Shell-Error";
inline constexpr std::string_view kResponseHeader = "Shell-Response";

// The most one page request may carry: the scheme request's address, its
// header names and values together and its body in bytes; a script message in
// UTF-16 code units (the page's `length`).
inline constexpr std::size_t kMaxRequestUriBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestHeaderBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestBodyBytes = 1024 * 1024;
inline constexpr std::size_t kMaxMessageLength = 1024 * 1024;

// The limits above, for the backend (InputLimits::address_bytes is not the
// bridge's and stays unlimited here).
platform::InputLimits request_limits();

// Which limit of the address and headers `request` passes, if any: the
// backend's verdict, or else the sizes of what it copied.
platform::SchemeRequest::Oversize oversize_of(const platform::SchemeRequest& request,
                                              const platform::InputLimits& limits);
// The plain-text answer to a request that passed `which` of `limits`, for
// example "request body is larger than 1048576 bytes".
std::string oversize_message(platform::SchemeRequest::Oversize which, const platform::InputLimits& limits);
// The console error for a script message longer than kMaxMessageLength.
std::string oversized_message_error();
// The length of `text` (UTF-8) in UTF-16 code units, as the page counted it;
// an invalid byte counts as one.
std::size_t utf16_length(std::string_view text);

// A header value is usable when every byte is a tab or lies in 0x20..0x7E.
bool is_valid_header_value(std::string_view value);
// A header name is an HTTP token (letters, digits and !#$%&'*+-.^_`|~).
bool is_valid_header_name(std::string_view name);
// A decimal unsigned 32-bit number with at most one leading "+" and nothing
// else; nullopt for anything else, including overflow.
std::optional<std::uint32_t> parse_numeric_header(std::string_view value);

// The script that hands `response` to the page callback of a request that
// came as a script message: runCallback(<callback id>, <value>) for a
// success, runCallback(<error id>, <value>) for an error.
std::string callback_script(std::uint32_t callback, std::uint32_t error, const InvokeResponse& response);

// Answers requests to the "ipc" scheme of one web view.
class IpcSchemeHandler {
 public:
  // `key`, `sink` and `report` must outlive the handler. `webview_alive`
  // tells whether the web view still exists.
  IpcSchemeHandler(const InvokeKey& key, PageRef page, std::function<bool()> webview_alive, RequestSink& sink,
                   WrongKeyReport& report = WrongKeyReport::standard_error());

  void handle(platform::SchemeRequest request, std::shared_ptr<platform::SchemeResponder> responder);

 private:
  const InvokeKey& m_key;
  PageRef m_page;
  std::function<bool()> m_webview_alive;
  RequestSink& m_sink;
  WrongKeyReport& m_report;
};

// Takes the text messages posted to the "ipc" script message handler of one
// web view.
class IpcMessageHandler {
 public:
  using Evaluate = std::function<void(std::string script)>;

  // `key`, `sink` and `report` must outlive the handler.
  IpcMessageHandler(const InvokeKey& key, PageRef page, std::function<bool()> webview_alive, RequestSink& sink,
                    WrongKeyReport& report = WrongKeyReport::standard_error());

  // `frame_url` is the address of the frame that posted the message.
  // `reply` runs a script in the page the message came from and may be
  // called from any thread; every answer to the message goes through it.
  void handle(const std::string& text, const std::string& frame_url, Evaluate reply);
  // A message too long to be copied: the console error, nothing else.
  void refuse_oversized(const Evaluate& reply);

 private:
  const InvokeKey& m_key;
  PageRef m_page;
  std::function<bool()> m_webview_alive;
  RequestSink& m_sink;
  WrongKeyReport& m_report;
};

}  // namespace kelmora::bridge
