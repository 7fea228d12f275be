#pragma once
// Page events: named notifications the shell publishes (window and web view
// events) that reach a page only through listeners it registered.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelmora::bridge {

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel, Window, Webview, WebviewWindow
  bool operator==(const EventTarget&) const = default;
};

// The one interface through which the shell publishes page events.
class EventPublisher {
 public:
  virtual ~EventPublisher() = default;
  // `target` unset: every listener of that event name.
  virtual void publish(std::string_view event, const nlohmann::json& payload,
                       const std::optional<EventTarget>& target = std::nullopt) = 0;
};

}  // namespace kelmora::bridge
