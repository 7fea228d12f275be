#pragma once
// Sizes, positions and monitors, and the few plain values the window and
// the web view share (colours, the appearance).

#include <cstdint>
#include <string>

namespace kelmora::platform {

// Physical pixels unless the name says logical.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool contains(PhysicalPosition p) const {
    return p.x >= position.x && p.y >= position.y &&
           static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(position.x) + size.width &&
           static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(position.y) + size.height;
  }
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalRect area;       // the whole monitor
  PhysicalRect work_area;  // less panels, docks and menu bars
  double scale_factor = 1.0;
  bool primary = false;
};

enum class Theme { Light, Dark };

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

}  // namespace kelmora::platform
