/*
 * Opens a display connection of its own, sends the window one client message and closes the
 * connection again. The X functions are looked up by name for the call, and nothing is sent unless
 * all five are found. The result says that the message was sent, not that the window closed.
 */
#include "engine/support/x11_close.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace kelmora::test {

bool send_wm_delete(const std::string& window_id) {
  // The X library is loaded at run time: the test programs are not linked
  // against it, and GTK has it loaded already.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && sync && close_display) {
    if (Display* display = open_display(nullptr)) {
      const Window window = std::strtoul(window_id.c_str(), nullptr, 10);
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      // The False lets the server create the atom if no client has named it yet.
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      // With an empty event mask the server delivers the event to the client that created the
      // window.
      sent = send_event(display, window, False, NoEventMask, &event) != 0;
      // Flushes the message and waits until the server has handled it, before the connection goes.
      sync(display, False);
      close_display(display);
    }
  }
  dlclose(x11);
  return sent;
}

}  // namespace kelmora::test
