#pragma once
// One page request and its one reply, as both channels (the "ipc" scheme and
// the "ipc" script message) produce and consume them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url.hpp"

namespace kelmora::bridge {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header called `name`.
const std::string* find_header(const HeaderList& headers, std::string_view name);

using RawBytes = std::string;  // raw body bytes
using InvokeBody = std::variant<nlohmann::json, RawBytes>;

struct InvokeRequest {
  // How the request arrived. A script message may come from any frame of
  // the page (the engine does not say which), so its origin is never taken
  // for the shell's own.
  enum class Channel { Scheme, Message };

  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  url::Url url;
  InvokeBody body = nlohmann::json::object();
  HeaderList headers;
  std::string invoke_key;
  Channel channel = Channel::Scheme;
};

struct InvokeResponse {
  enum class Kind { Json, Raw, Error };
  Kind kind = Kind::Json;
  std::string payload;  // JSON text (Json), bytes (Raw), or the error value as JSON text (Error)

  static InvokeResponse json(std::string text) { return {Kind::Json, std::move(text)}; }
  static InvokeResponse raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
  // An error whose value is the JSON string `message`.
  static InvokeResponse error_message(std::string_view message) {
    return {Kind::Error, nlohmann::json(std::string(message)).dump()};
  }
};

// Takes the one reply to a request. Callable from any thread; a second call is
// ignored. Dropping an unanswered responder sends nothing.
class Responder {
 public:
  using Fn = std::function<void(InvokeResponse)>;
  Responder() = default;
  explicit Responder(Fn fn);
  void respond(InvokeResponse response) const;
  explicit operator bool() const { return m_fn != nullptr; }

 private:
  struct Slot;
  std::shared_ptr<Slot> m_fn;
};

// The web view a request came from, as the bridge sees it.
struct PageRef {
  std::string webview_label;
  std::string window_label;
};

// Where requests that passed the key check go (the command dispatch).
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual void dispatch(const PageRef& page, InvokeRequest request, Responder responder) = 0;
};

}  // namespace kelmora::bridge
