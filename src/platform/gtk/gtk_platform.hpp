#pragma once
// The GTK3 + WebKitGTK backend. This header includes no GTK header, so the
// entry can pick the backend without seeing the toolkit.

#include <memory>
#include <string>

#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

// Initialises GTK (fails when there is no display) and returns the backend.
// The identifier (reverse domain) becomes the program name and window class,
// matching the installed desktop entry; the name is the application's name
// to the desktop and the accessibility bus; the logo is the About panel's.
// Call once, on the main thread.
Expected<std::unique_ptr<Platform>> create_platform(const ApplicationIdentity& identity);

}  // namespace kelmora::platform::gtk
