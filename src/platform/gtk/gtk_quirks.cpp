#include "platform/gtk/gtk_quirks.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <string_view>

namespace kelmora::platform::gtk {
namespace {

bool nvidia_driver_loaded() {
  struct stat st {};
  return ::stat("/proc/driver/nvidia/version", &st) == 0;
}

bool running_on_x11() {
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string_view(session) == "wayland") return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(wayland && *wayland) && std::getenv("DISPLAY") != nullptr;
}

}  // namespace

void apply_environment_quirks() {
  // With the NVIDIA proprietary driver on X11, the engine's DMA-BUF renderer
  // (2.42 and later) can leave the window blank (WebKit bug 261874). Use the
  // older path only there, and only when the person has not chosen already.
  // Remove once the engine's fix reaches the distribution.
  if (running_on_x11() && nvidia_driver_loaded() && std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") == nullptr) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
}

}  // namespace kelmora::platform::gtk
