#pragma once
// Internal to the shell: small helpers shared by its window and web view code.

#include <nlohmann/json.hpp>

#include "bridge/events.hpp"
#include "config/window_description.hpp"
#include "platform/geometry.hpp"

namespace kelmora::shell::detail {

inline platform::Rgba to_rgba(const config::Color& c) { return {c.red, c.green, c.blue, c.alpha}; }

inline nlohmann::json size_json(platform::PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

inline bridge::EventTarget window_target(const std::string& label) {
  return {bridge::EventTarget::Kind::Window, label};
}

}  // namespace kelmora::shell::detail
