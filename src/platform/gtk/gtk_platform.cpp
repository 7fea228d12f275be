#include "platform/gtk/gtk_platform.hpp"

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "platform/gtk/gtk_rendering.hpp"

namespace kelmora::platform::gtk {
namespace {

const gchar* application_name_of(AtkObject*) { return g_get_application_name(); }

// The accessibility root is the object a screen reader announces as the
// application. GTK 3 makes one, of a class of its own that always answers
// with the program name; its name is taken from the application's name
// instead.
void name_accessibility_root_after_application() {
  AtkObject* root = atk_get_root();
  if (!root) return;
  ATK_OBJECT_GET_CLASS(root)->get_name = &application_name_of;
}

}  // namespace

Expected<std::unique_ptr<Platform>> create_platform(const ApplicationIdentity& identity) {
  const std::string& application_id = identity.id;
  // What the machine offers for painting, before the quirks below set an
  // engine variable of their own (only the person's own count as a choice);
  // a look at the GL renderer, where one is needed, runs meanwhile.
  auto rendering = std::make_unique<RenderingFinder>();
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
  // The name people see: the desktop's and the accessibility bus's name of
  // the application. The program name stays the identifier (the window class
  // above), so GTK, which names its accessibility root after the program
  // name, is told to use the application's name there.
  g_set_application_name(identity.name.c_str());
  name_accessibility_root_after_application();
  return std::unique_ptr<Platform>(std::make_unique<GtkBackend>(application_id, std::move(rendering), identity.logo));
}

}  // namespace kelmora::platform::gtk
