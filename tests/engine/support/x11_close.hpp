#pragma once
// Asks a window to close the way a window manager does when its close button
// is pressed: a WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol.

#include <string>

namespace kelmora::test {

// `window_id` as xdotool prints it (decimal). False when the display or the
// X library cannot be reached.
bool send_wm_delete(const std::string& window_id);

}  // namespace kelmora::test
