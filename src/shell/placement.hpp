#pragma once
// Where a new window goes and how big it is: a pure function of the window
// description and the monitors.

#include <optional>
#include <vector>

#include "config/window_description.hpp"
#include "platform/window.hpp"

namespace kelmora::shell {

// The size after limits and overflow; the position explicit or computed,
// logical.
using Placement = platform::WindowPlacement;

// The requested content size clamped to the size limits, logical.
platform::LogicalSize clamped_size(const config::WindowDescription& description);

// The position is the window description's when both x and y are given. With `center` or
// `preventOverflow`, placement works on the monitor (the primary one without
// a position, else the one holding it; none: no placement) in whole physical
// pixels with integer division, as the window layer does.
//
// The content size is the web view's. `menu_bar_height` (logical) is what a
// menu bar inside the window adds above the content: the window is that much
// taller, overflow leaves room for it and centring centres the whole window.
// A window without a position of its own (x and y) is made no larger than
// the work area of that monitor, the menu bar included, and never smaller
// than its minimum size: where the work area is smaller than the window, the
// window takes all of it; elsewhere its size is unchanged. Only a
// description with `preventOverflow` set to false keeps a size that does not
// fit.
// A centred window is then kept inside the work area: its top-left never lies
// above or left of it, so a window larger than the work area (one whose
// minimum size does not fit) starts at the work area's top-left and its title
// bar can always be reached.
Placement compute_placement(const config::WindowDescription& description,
                            const std::vector<platform::Monitor>& monitors, double menu_bar_height = 0);

}  // namespace kelmora::shell
