/*
 * Works out the size and, where it can, the position of a new window. The requested size is first
 * clamped in logical units and then turned into whole physical pixels at the scale of one chosen
 * monitor. There it may be shrunk, first for overflow prevention and then to fit the work area,
 * and centring uses the size that results. Changed values are divided by the same scale to become
 * logical again. No state is kept between calls.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelmora::shell {

// The maximums are applied before the minimums, so a minimum wins when the two conflict: width 800
// with maximum 300 and minimum 400 becomes 300, then 400.
platform::LogicalSize clamped_size(const config::WindowDescription& description) {
  double width = description.width, height = description.height;
  if (description.maxWidth) width = std::min(width, *description.maxWidth);
  if (description.maxHeight) height = std::min(height, *description.maxHeight);
  if (description.minWidth) width = std::max(width, *description.minWidth);
  if (description.minHeight) height = std::max(height, *description.minHeight);
  return {width, height};
}

Placement compute_placement(const config::WindowDescription& description,
                            const std::vector<platform::Monitor>& monitors, double menu_bar_height) {
  Placement placement;
  placement.inner_size = clamped_size(description);
  // One coordinate alone counts as no position.
  if (description.x && description.y) placement.position = platform::LogicalPosition{*description.x, *description.y};

  const bool overflow =
      description.preventOverflow.has_value() &&
      !(std::holds_alternative<bool>(*description.preventOverflow) && !std::get<bool>(*description.preventOverflow));
  // A window without a position of its own is placed by the shell or the
  // window system, which can only put all of it on screen if it fits; a
  // description that turns overflow prevention off keeps its size.
  const bool overflow_off = description.preventOverflow.has_value() &&
                            std::holds_alternative<bool>(*description.preventOverflow) &&
                            !std::get<bool>(*description.preventOverflow);
  // Both passes below can be on at once: preventOverflow set to true, with no position, sets
  // `overflow` and `fit`.
  const bool fit = !placement.position && !overflow_off;
  if (!description.center && !overflow && !fit) return placement;

  const platform::Monitor* monitor = nullptr;
  if (!placement.position) {
    // Without a primary monitor the first in the list is used; with an empty list there is none.
    auto it = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    monitor = it != monitors.end() ? &*it : (monitors.empty() ? nullptr : &monitors.front());
  } else {
    for (const auto& m : monitors) {
      // Each monitor is tested in its own pixels. Rounding down keeps a point just left of zero
      // off the monitor that starts there: -0.5 at scale 1 becomes -1, not 0.
      const platform::PhysicalPosition p{static_cast<std::int32_t>(std::floor(placement.position->x * m.scale_factor)),
                                         static_cast<std::int32_t>(std::floor(placement.position->y * m.scale_factor))};
      if (m.area.contains(p)) {
        monitor = &m;
        break;
      }
    }
  }
  if (!monitor) return placement;  // a position on no monitor: no computed placement

  // The scale is a divisor further down, so zero or less is taken as 1.
  const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
  std::int64_t width = std::llround(placement.inner_size.width * scale);
  std::int64_t height = std::llround(placement.inner_size.height * scale);
  const std::int64_t bar = menu_bar_height > 0 ? std::llround(menu_bar_height * scale) : 0;
  const auto& work = monitor->work_area;

  if (overflow) {
    config::Margin margin;
    if (std::holds_alternative<config::Margin>(*description.preventOverflow))
      margin = std::get<config::Margin>(*description.preventOverflow);
    // Widened to 64 bits so that a margin larger than the work area gives a negative number, which
    // becomes 0.
    const std::int64_t available_width = std::max<std::int64_t>(0, std::int64_t{work.size.width} - margin.width);
    const std::int64_t available_height =
        std::max<std::int64_t>(0, std::int64_t{work.size.height} - margin.height - bar);
    if (width > available_width || height > available_height) {
      width = std::min(width, available_width);
      height = std::min(height, available_height);
      // Written only when something shrank, so a size that fits keeps its exact logical value
      // instead of one rounded to pixels.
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
      // Work area 1280 and width 1600 at scale 1: a minimum of 1000 gives 1280, a minimum of 1400
      // gives 1400.
      if (width > available_width) width = std::max(minimum(description.minWidth), available_width);
      if (height > available_height) height = std::max(minimum(description.minHeight), available_height);
      placement.inner_size = {static_cast<double>(width) / scale, static_cast<double>(height) / scale};
    }
  }

  // This replaces a position from the description, which then served only to pick the monitor.
  if (description.center) {
    const std::int64_t x =
        std::max<std::int64_t>(work.position.x, work.position.x + (std::int64_t{work.size.width} - width) / 2);
    // With work height 1080, bar 30 and content 750, the top is (1080 - 750 - 30) / 2 = 150 below
    // the work area's top.
    const std::int64_t y =
        std::max<std::int64_t>(work.position.y, work.position.y + (std::int64_t{work.size.height} - height - bar) / 2);
    placement.position = platform::LogicalPosition{static_cast<double>(x) / scale, static_cast<double>(y) / scale};
  }
  return placement;
}

}  // namespace kelmora::shell
