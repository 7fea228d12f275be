#pragma once
// The GTK3 + WebKitGTK backend. This header includes no GTK header, so the
// entry can pick the backend without seeing the toolkit.

#include <memory>

#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

// Initialises GTK (fails when there is no display) and returns the backend.
// Call once, on the main thread.
Expected<std::unique_ptr<Platform>> create_platform();

}  // namespace kelmora::platform::gtk
