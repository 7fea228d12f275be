#pragma once
// Where a new window goes and how big it is: a pure function of the window
// description and the monitors.

#include <optional>
#include <vector>

#include "config/window_spec.hpp"
#include "platform/platform.hpp"

namespace kelmora::shell {

struct Placement {
  platform::LogicalSize inner_size;                 // after limits and overflow
  std::optional<platform::LogicalPosition> position;  // explicit or computed, logical
};

// The requested content size clamped to the size limits, logical.
platform::LogicalSize clamped_size(const config::WindowSpec& spec);

// The position is the window description's when both x and y are given. With `center` or
// `preventOverflow`, placement works on the monitor (the primary one without
// a position, else the one holding it; none: no placement) in whole physical
// pixels with integer division, as the window layer does.
Placement compute_placement(const config::WindowSpec& spec, const std::vector<platform::Monitor>& monitors);

}  // namespace kelmora::shell
