#include "bridge/transport.hpp"

#include <exception>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/page_input.hpp"
#include "bridge/page_scripts.hpp"
#include "support/media_type.hpp"
#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kTextPlain = "text/plain";

// Replies whose JSON text is longer than this are handed to JSON.parse
// instead of being embedded as a script literal, which engines parse faster.
constexpr std::size_t kJsonParseThreshold = 10 * 1024;
// Longer single-quoted literals exceed what the engine accepts in a string.
constexpr std::size_t kMaxEscapedLength = 1073741821;
// The text json_parse_expression() puts around the escaped text: JSON.parse('').
constexpr std::size_t kJsonParseCallLength = 14;

// The JSON text of a string, with invalid UTF-8 replaced rather than failing.
std::string json_string_literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string bytes_as_json_array(std::string_view bytes) {
  std::string out = "[";
  out.reserve(bytes.size() * 4 + 2);
  bool first = true;
  for (char c : bytes) {
    if (!first) out += ',';
    first = false;
    out += std::to_string(static_cast<unsigned char>(c));
  }
  out += ']';
  return out;
}

std::string build_callback_script(std::uint32_t id, std::string value) {
  if (value.size() > kJsonParseThreshold && (value.front() == '{' || value.front() == '[')) {
    std::string expression = json_parse_expression(value);
    if (expression.size() - kJsonParseCallLength <= kMaxEscapedLength) value = std::move(expression);
  }
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + value + ")";
}

void add_cors_headers(platform::SchemeResponse& response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseHeader));
}

platform::SchemeResponse plain_text_response(std::uint16_t status, std::string body) {
  platform::SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(kTextPlain));
  response.body = std::move(body);
  add_cors_headers(response);
  return response;
}

platform::SchemeResponse scheme_reply(InvokeResponse reply) {
  platform::SchemeResponse response;
  response.status = 200;
  const bool ok = reply.kind != InvokeResponse::Kind::Error;
  response.headers.emplace_back("Content-Type",
                                std::string(reply.kind == InvokeResponse::Kind::Raw ? kOctetStream : kJson));
  response.headers.emplace_back(std::string(kResponseHeader), ok ? "ok" : "error");
  response.body = std::move(reply.payload);
  add_cors_headers(response);
  return response;
}

// The command string: the path of `uri` without its leading "/",
// percent-decoded, invalid UTF-8 replaced.
std::string command_from_uri(std::string_view uri) {
  std::string path;
  if (auto parsed = url::parse(uri)) {
    path = parsed->pathname();
  } else {
    // The engine hands over only addresses it could parse; should one still
    // fail here, take the text between the authority and the query so the
    // request keeps its documented answers instead of an invented one.
    auto rest = uri;
    if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
      rest.remove_prefix(scheme_end + 3);
      auto slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    path = std::string(rest.substr(0, rest.find_first_of("?#")));
  }
  if (path.empty()) path = "/";
  std::string_view relative = path;
  if (relative.front() == '/') relative.remove_prefix(1);
  return url::to_valid_utf8(url::percent_decode(relative));
}

// A header that must be present and hold a valid value.
Expected<std::string> required_header(const HeaderList& headers, std::string_view name) {
  const std::string* value = find_header(headers, name);
  if (!value) return Error("Request", "missing " + std::string(name) + " header");
  if (!is_valid_header_value(*value)) return Error("Request", std::string(name) + " header value must be a string");
  return *value;
}

Expected<std::uint32_t> numeric_header(const HeaderList& headers, std::string_view name) {
  auto text = required_header(headers, name);
  if (!text) return text.error();
  auto number = parse_numeric_header(*text);
  if (!number) return Error("Request", std::string(name) + " header value must be a numeric string");
  return *number;
}

// How the body of a POST to the scheme is to be read, by its content type.
enum class BodyKind { Bytes, Json };

// Builds the request of a POST to the scheme from its address and headers,
// all but its body, which is read only once the key was accepted. The error
// message is the body of the 500 reply.
Expected<InvokeRequest> request_from_scheme(platform::SchemeRequest&& scheme, BodyKind& kind) {
  InvokeRequest request;
  request.cmd = command_from_uri(scheme.uri);

  media_type::MediaType content_type{std::string("application"), std::string("octet-stream"), {}};
  if (const std::string* value = find_header(scheme.headers, "Content-Type"); value && is_valid_header_value(*value)) {
    auto parsed = media_type::parse(*value);
    if (!parsed) return Error("Request", "unknown content type");
    content_type = std::move(*parsed);
  }

  auto key = required_header(scheme.headers, kInvokeKeyHeader);
  if (!key) return key.error();
  request.invoke_key = std::move(*key);

  auto origin = required_header(scheme.headers, "Origin");
  if (!origin) return origin.error();
  auto origin_url = url::parse(*origin);
  if (!origin_url) return Error("Request", "Origin header is not a valid URL");
  request.url = std::move(*origin_url);

  auto callback = numeric_header(scheme.headers, kCallbackHeader);
  if (!callback) return callback.error();
  request.callback = *callback;
  auto error = numeric_header(scheme.headers, kErrorHeader);
  if (!error) return error.error();
  request.error = *error;

  if (content_type.is(kOctetStream)) {
    kind = BodyKind::Bytes;
  } else if (content_type.is(kJson)) {
    kind = BodyKind::Json;
  } else {
    return Error("Request", "content type " + content_type.serialize() + " is not implemented");
  }

  request.headers = std::move(scheme.headers);
  return request;
}

// The payload of a POST to the scheme from its body. The error message is
// the body of the 500 reply.
Expected<InvokeBody> body_from_scheme(BodyKind kind, std::string body) {
  if (kind == BodyKind::Bytes) return InvokeBody(RawBytes(std::move(body)));
  if (body.empty()) return InvokeBody(json::object());
  if (json_nesting_exceeds(body)) return Error("Request", json_nesting_message());
  try {
    return InvokeBody(json::parse(body));
  } catch (const json::exception& e) {
    return Error("Request", e.what());
  }
}

// Builds the request of a script message, all but its url. The error
// message is what the page's console shows.
Expected<InvokeRequest> request_from_message(std::string_view text) {
  // What follows may recurse over the value (render, compare, copy): deeper
  // messages are refused before they are read. The payload sits one level
  // inside the message, so it may nest as deep as a scheme request's body.
  if (json_nesting_exceeds(text, kMaxJsonNesting + 1)) return Error("Message", json_nesting_message());
  json message;
  try {
    message = json::parse(text);
  } catch (const json::exception& e) {
    return Error("Message", e.what());
  }
  if (!message.is_object()) return Error("Message", "message must be a JSON object");

  auto member = [&](const char* name) -> const json* {
    auto it = message.find(name);
    return it == message.end() ? nullptr : &*it;
  };
  auto missing = [](const char* name) {
    return Error("Message", std::string("message is missing the member ") + name);
  };
  auto wrong_type = [](const char* name, const char* what) {
    return Error("Message", std::string("message member ") + name + " must be " + what);
  };
  auto id = [&](const char* name) -> Expected<std::uint32_t> {
    const json* value = member(name);
    if (!value) return missing(name);
    // The JSON reader keeps every integer without a sign as unsigned; negative
    // numbers, fractions and exponents are not ids.
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return wrong_type(name, "an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  };

  InvokeRequest request;
  const json* cmd = member("cmd");
  if (!cmd) return missing("cmd");
  if (!cmd->is_string()) return wrong_type("cmd", "a string");
  request.cmd = cmd->get<std::string>();

  auto callback = id("callback");
  if (!callback) return callback.error();
  request.callback = *callback;
  auto error = id("error");
  if (!error) return error.error();
  request.error = *error;

  json* payload = nullptr;
  if (auto it = message.find("payload"); it != message.end()) payload = &*it;
  if (!payload) return missing("payload");

  if (const json* options = member("options"); options && !options->is_null()) {
    if (!options->is_object()) return wrong_type("options", "an object or null");
    if (auto headers = options->find("headers"); headers != options->end() && !headers->is_null()) {
      if (!headers->is_object()) return wrong_type("options.headers", "an object");
      for (const auto& [name, value] : headers->items()) {
        if (!is_valid_header_name(name) || !value.is_string() ||
            !is_valid_header_value(value.get_ref<const std::string&>()))
          return Error("Message", "invalid header in options.headers: " + capped_echo(json_string_literal(name)) +
                                      ": " + capped_echo(value.dump(-1, ' ', false, json::error_handler_t::replace)));
        request.headers.emplace_back(name, value.get<std::string>());
      }
    }
    // Accepted for the page's sake; it does not change how the message is handled.
    if (auto blocked = options->find("customProtocolIpcBlocked");
        blocked != options->end() && !blocked->is_null() && !blocked->is_boolean())
      return wrong_type("options.customProtocolIpcBlocked", "a boolean");
  }

  const json* key = member("__SHELL_INVOKE_KEY__");
  if (!key) return missing("__SHELL_INVOKE_KEY__");
  if (!key->is_string()) return wrong_type("__SHELL_INVOKE_KEY__", "a string");
  request.invoke_key = key->get<std::string>();

  request.body = std::move(*payload);
  return request;
}

// The key check both channels share. On a mismatch, says so on standard
// error (never with either key, at most about once a second) and returns
// false: the request gets no reply.
bool key_accepted(const InvokeKey& key, const InvokeRequest& request, WrongKeyReport& report) {
  if (key.matches(request.invoke_key)) return true;
  report.refused();
  return false;
}

}  // namespace

platform::SchemeRequest::Oversize oversize_of(const platform::SchemeRequest& request,
                                              const platform::InputLimits& limits) {
  using Oversize = platform::SchemeRequest::Oversize;
  if (request.oversize != Oversize::None) return request.oversize;
  if (request.uri.size() > limits.uri_bytes) return Oversize::Uri;
  std::size_t header_bytes = 0;
  for (const auto& [name, value] : request.headers) header_bytes += name.size() + value.size();
  if (header_bytes > limits.header_bytes) return Oversize::Headers;
  return Oversize::None;
}

std::string oversize_message(platform::SchemeRequest::Oversize which, const platform::InputLimits& limits) {
  using Oversize = platform::SchemeRequest::Oversize;
  switch (which) {
    case Oversize::Uri: return "request address is longer than " + std::to_string(limits.uri_bytes) + " bytes";
    case Oversize::Headers: return "request headers are larger than " + std::to_string(limits.header_bytes) + " bytes";
    case Oversize::Body: return "request body is larger than " + std::to_string(limits.body_bytes) + " bytes";
    case Oversize::None: break;
  }
  return {};
}

platform::InputLimits request_limits() {
  platform::InputLimits limits;
  limits.uri_bytes = kMaxRequestUriBytes;
  limits.header_bytes = kMaxRequestHeaderBytes;
  limits.body_bytes = kMaxRequestBodyBytes;
  limits.message_length = kMaxMessageLength;
  return limits;
}

std::string oversized_message_error() {
  return "message is longer than " + std::to_string(kMaxMessageLength) + " characters";
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t bytes = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
      bytes = 4;
    else if (lead >= 0xE0)
      bytes = 3;
    else if (lead >= 0xC2)
      bytes = 2;
    // Only a complete sequence counts as one character (two units past the
    // basic plane); anything else counts byte by byte.
    std::size_t n = 1;
    while (n < bytes && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    if (n == bytes) {
      units += bytes == 4 ? 2 : 1;
      i += bytes;
    } else {
      ++units;
      ++i;
    }
  }
  return units;
}

bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  return true;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::uint32_t> parse_numeric_header(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  return strings::parse_decimal_u32(value);
}

std::string callback_script(std::uint32_t callback, std::uint32_t error, const InvokeResponse& response) {
  try {
    switch (response.kind) {
      case InvokeResponse::Kind::Json: return build_callback_script(callback, response.payload);
      case InvokeResponse::Kind::Raw: return build_callback_script(callback, bytes_as_json_array(response.payload));
      case InvokeResponse::Kind::Error: return build_callback_script(error, response.payload);
    }
  } catch (const std::exception& e) {
    // Building can fail only for want of memory on a huge reply; the page
    // still learns that its request failed.
    return build_callback_script(error, json_string_literal(e.what()));
  }
  return build_callback_script(error, json_string_literal("unknown reply kind"));
}

IpcSchemeHandler::IpcSchemeHandler(const InvokeKey& key, PageRef page, std::function<bool()> webview_alive,
                                   RequestSink& sink, WrongKeyReport& report)
    : m_key(key), m_page(std::move(page)), m_webview_alive(std::move(webview_alive)), m_sink(sink), m_report(report) {}

void IpcSchemeHandler::handle(platform::SchemeRequest request, std::shared_ptr<platform::SchemeResponder> responder) {
  if (!responder) return;
  if (request.method == "OPTIONS") {
    // The browser's preflight for the cross-origin POST.
    platform::SchemeResponse response;
    response.status = 200;
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    add_cors_headers(response);
    responder->respond(std::move(response));
    return;
  }
  if (request.method != "POST") {
    responder->respond(plain_text_response(405, "only POST and OPTIONS are allowed"));
    return;
  }
  if (m_webview_alive && !m_webview_alive()) {
    responder->respond(plain_text_response(500, "failed to acquire webview reference"));
    return;
  }
  // The address's and headers' sizes before anything else of the request is
  // read: the backend left out what is beyond a limit, so there is no
  // command or key to look at.
  const auto limits = request_limits();
  if (auto oversize = oversize_of(request, limits); oversize != platform::SchemeRequest::Oversize::None) {
    responder->respond(plain_text_response(500, oversize_message(oversize, limits)));
    return;
  }

  BodyKind kind = BodyKind::Json;
  auto invoke = request_from_scheme(std::move(request), kind);
  if (!invoke) {
    responder->respond(plain_text_response(500, std::move(invoke.error().message)));
    return;
  }
  if (!key_accepted(m_key, *invoke, m_report)) {
    // No reply, but no open request either: the engine would keep an
    // unanswered one (and what the page sent) until the page goes away. A
    // network error tells the page nothing.
    responder->fail();
    return;
  }
  // The body only now: a request with the key comes from the bridge, which
  // sends a string or bytes and nothing else. Whatever else a page, a frame
  // or a worker sends (a Blob, a File, a form, a stream) is never read, and
  // the engine's reader, which has faults of its own, never meets it.
  auto body = responder->read_body(limits.body_bytes);
  if (!body) {
    responder->respond(plain_text_response(500, oversize_message(platform::SchemeRequest::Oversize::Body, limits)));
    return;
  }
  auto payload = body_from_scheme(kind, std::move(*body));
  if (!payload) {
    responder->respond(plain_text_response(500, std::move(payload.error().message)));
    return;
  }
  invoke->body = std::move(*payload);

  Responder reply([responder = std::move(responder)](InvokeResponse response) {
    responder->respond(scheme_reply(std::move(response)));
  });
  m_sink.dispatch(m_page, std::move(*invoke), std::move(reply));
}

IpcMessageHandler::IpcMessageHandler(const InvokeKey& key, PageRef page, std::function<bool()> webview_alive,
                                     RequestSink& sink, WrongKeyReport& report)
    : m_key(key), m_page(std::move(page)), m_webview_alive(std::move(webview_alive)), m_sink(sink), m_report(report) {}

void IpcMessageHandler::refuse_oversized(const Evaluate& reply) {
  if (m_webview_alive && !m_webview_alive()) return;
  reply("console.error(" + json_string_literal(oversized_message_error()) + ")");
}

void IpcMessageHandler::handle(const std::string& text, const std::string& frame_url, Evaluate reply) {
  if (m_webview_alive && !m_webview_alive()) return;
  // A backend that copies every message still gets the same answer. The
  // UTF-8 text is at least as long in bytes as in UTF-16 units, so only a
  // longer one needs counting.
  if (text.size() > kMaxMessageLength && utf16_length(text) > kMaxMessageLength) {
    refuse_oversized(reply);
    return;
  }

  auto invoke = request_from_message(text);
  if (!invoke) {
    // A parser message may quote the text near the fault: the console shows
    // a capped part of it, and the key never.
    std::string message = std::move(invoke.error().message);
    const std::string& key = m_key.text();
    for (auto at = message.find(key); !key.empty() && at != std::string::npos; at = message.find(key, at))
      message.replace(at, key.size(), "<invoke key>");
    reply("console.error(" + json_string_literal(capped_echo(message)) + ")");
    return;
  }

  // A frame address that does not parse leaves no origin to judge the
  // request by and no defined way to answer; the message is dropped, like the
  // other messages that cannot be answered.
  auto origin = url::parse(frame_url);
  if (!origin) return;
  invoke->url = std::move(*origin);
  invoke->channel = InvokeRequest::Channel::Message;

  if (!key_accepted(m_key, *invoke, m_report)) return;

  Responder answer([evaluate = std::move(reply), callback = invoke->callback, error = invoke->error](
                       const InvokeResponse& response) { evaluate(callback_script(callback, error, response)); });
  m_sink.dispatch(m_page, std::move(*invoke), std::move(answer));
}

}  // namespace kelmora::bridge
