#pragma once
// The GTK3 + WebKitGTK backend. This header includes no GTK header, so the
// entry can pick the backend without seeing the toolkit.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

// Initialises GTK (fails when there is no display) and returns the backend.
// `application_id` (the reverse-domain identifier) becomes the program name
// and window class, matching the installed desktop entry. Call once, on the
// main thread.
Expected<std::unique_ptr<Platform>> create_platform(const std::string& application_id);

}  // namespace kelmora::platform::gtk
