#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_quirks.hpp"

namespace kelmora::platform::gtk {

Expected<std::unique_ptr<Platform>> create_platform(const std::string& application_id) {
  apply_environment_quirks();
  // The program name is the first half of every window's X11 class and the
  // Wayland application id; the program class is the second half. Both are
  // the identifier, which is also the name of the installed desktop entry and
  // its StartupWMClass, so the desktop finds the entry's icon and name for our
  // windows and groups them. The name has to be set before GTK initialises;
  // the class after, since initialising derives it afresh from the name by
  // capitalising it ("Com.drevanta..."), which would no longer match.
  g_set_prgname(application_id.c_str());
  adopt_activation_token();
  if (!gtk_init_check(nullptr, nullptr)) return Error("Platform", "cannot open a display (GTK failed to initialise)");
  gdk_set_program_class(application_id.c_str());
  return std::unique_ptr<Platform>(std::make_unique<GtkBackend>(application_id));
}

}  // namespace kelmora::platform::gtk
