#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelmora::shell {

platform::LogicalSize clamped_size(const config::WindowSpec& spec) {
  double width = spec.width, height = spec.height;
  if (spec.maxWidth) width = std::min(width, *spec.maxWidth);
  if (spec.maxHeight) height = std::min(height, *spec.maxHeight);
  if (spec.minWidth) width = std::max(width, *spec.minWidth);
  if (spec.minHeight) height = std::max(height, *spec.minHeight);
  return {width, height};
}

Placement compute_placement(const config::WindowSpec& spec, const std::vector<platform::Monitor>& monitors,
                            double menu_bar_height) {
  Placement placement;
  placement.inner_size = clamped_size(spec);
  if (spec.x && spec.y) placement.position = platform::LogicalPosition{*spec.x, *spec.y};

  const bool overflow = spec.preventOverflow.has_value() && !(std::holds_alternative<bool>(*spec.preventOverflow) &&
                                                              !std::get<bool>(*spec.preventOverflow));
  // A window without a position of its own is placed by the shell or the
  // window system, which can only put all of it on screen if it fits; a
  // description that turns overflow prevention off keeps its size.
  const bool overflow_off = spec.preventOverflow.has_value() && std::holds_alternative<bool>(*spec.preventOverflow) &&
                            !std::get<bool>(*spec.preventOverflow);
  const bool fit = !placement.position && !overflow_off;
  if (!spec.center && !overflow && !fit) return placement;

  const platform::Monitor* monitor = nullptr;
  if (!placement.position) {
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    monitor = it != monitors.end() ? &*it : (monitors.empty() ? nullptr : &monitors.front());
  } else {
    for (const auto& m : monitors) {
      const platform::PhysicalPosition p{static_cast<std::int32_t>(std::floor(placement.position->x * m.scale_factor)),
                                         static_cast<std::int32_t>(std::floor(placement.position->y * m.scale_factor))};
      if (m.area.contains(p)) {
        monitor = &m;
        break;
      }
    }
  }
  if (!monitor) return placement;  // a position on no monitor: no computed placement

  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  std::int64_t width = std::llround(placement.inner_size.width * scale);
  std::int64_t height = std::llround(placement.inner_size.height * scale);
  const std::int64_t bar = menu_bar_height > 0 ? std::llround(menu_bar_height * scale) : 0;
  const auto& work = monitor->work_area;

  if (overflow) {
    config::Margin margin;
    if (std::holds_alternative<config::Margin>(*spec.preventOverflow))
      margin = std::get<config::Margin>(*spec.preventOverflow);
    const std::int64_t available_width = std::max<std::int64_t>(0, std::int64_t{work.size.width} - margin.width);
    const std::int64_t available_height =
        std::max<std::int64_t>(0, std::int64_t{work.size.height} - margin.height - bar);
    if (width > available_width || height > available_height) {
      width = std::min(width, available_width);
      height = std::min(height, available_height);
      placement.inner_size = {static_cast<double>(width) / scale, static_cast<double>(height) / scale};
    }
  }

  if (fit) {
    // As large as the work area allows, but never below the minimum size.
    const auto minimum = [scale](const std::optional<double>& limit) -> std::int64_t {
      return limit ? std::llround(*limit * scale) : 0;
    };
    const std::int64_t available_width = work.size.width;
    const std::int64_t available_height = std::int64_t{work.size.height} - bar;
    if (width > available_width || height > available_height) {
      if (width > available_width) width = std::max(minimum(spec.minWidth), available_width);
      if (height > available_height) height = std::max(minimum(spec.minHeight), available_height);
      placement.inner_size = {static_cast<double>(width) / scale, static_cast<double>(height) / scale};
    }
  }

  if (spec.center) {
    const std::int64_t x =
        std::max<std::int64_t>(work.position.x, work.position.x + (std::int64_t{work.size.width} - width) / 2);
    const std::int64_t y =
        std::max<std::int64_t>(work.position.y, work.position.y + (std::int64_t{work.size.height} - height - bar) / 2);
    placement.position = platform::LogicalPosition{static_cast<double>(x) / scale, static_cast<double>(y) / scale};
  }
  return placement;
}

}  // namespace kelmora::shell
