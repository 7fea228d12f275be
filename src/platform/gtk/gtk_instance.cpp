#include "platform/gtk/gtk_instance.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>
#include <string_view>

namespace kelmora::platform::gtk {
namespace {

// This launch's startup identifier, taken before GTK initialises.
std::string& launch_startup_id() {
  static std::string id;
  return id;
}

// The names a launch's identifier goes by in an activation's platform data:
// the startup notification's, and the activation token's, under which newer
// launchers send it.
constexpr const char* kStartupIdKeys[] = {"desktop-startup-id", "activation-token"};

// The single-instance application: a plain GApplication, not a
// GtkApplication. GtkApplication's start-up also makes proxies for the
// session manager and, without one, for the desktop portal's Inhibit
// interface, synchronously: with a portal started on demand, the claim (and
// so the window) waited for the portal to start. What GtkApplication did for
// a launch handed over is done here: the launching process sends its startup
// identifier with the activation, and the running instance puts it on the
// display for the window it presents, then ends that launch's startup
// notification.
using InstanceApplication = GApplication;
using InstanceApplicationClass = GApplicationClass;
G_DEFINE_TYPE(InstanceApplication, instance_application, G_TYPE_APPLICATION)

void instance_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(instance_application_parent_class)->add_platform_data(application, builder);
  const std::string& id = launch_startup_id();
  if (id.empty()) return;
  for (const char* key : kStartupIdKeys) g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(id.c_str()));
}

void instance_application_before_emit(GApplication* application, GVariant* platform_data) {
  G_APPLICATION_CLASS(instance_application_parent_class)->before_emit(application, platform_data);
  const char* id = nullptr;
  for (const char* key : kStartupIdKeys)
    if (!id && platform_data) g_variant_lookup(platform_data, key, "&s", &id);
  if (!id || !*id) return;
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id);
#endif
}

void instance_application_after_emit(GApplication* application, GVariant* platform_data) {
  // The launch is answered: its startup feedback ends now, also when no
  // window was presented (all hidden, or this instance still launching).
  gdk_notify_startup_complete();
  G_APPLICATION_CLASS(instance_application_parent_class)->after_emit(application, platform_data);
}

void instance_application_class_init(InstanceApplicationClass* klass) {
  klass->add_platform_data = &instance_application_add_platform_data;
  klass->before_emit = &instance_application_before_emit;
  klass->after_emit = &instance_application_after_emit;
}

void instance_application_init(InstanceApplication*) {}

}  // namespace

void adopt_activation_token() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  if (token && *token && !(startup_id && *startup_id)) ::setenv("DESKTOP_STARTUP_ID", token, 1);
  // GTK takes DESKTOP_STARTUP_ID out of the environment itself; a token left
  // behind would reach the web processes and anything they start.
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  startup_id = std::getenv("DESKTOP_STARTUP_ID");
  launch_startup_id() = startup_id ? startup_id : "";
}

std::string default_data_folder(const std::string& application_id) {
  const GCharPtr path(g_build_filename(g_get_user_data_dir(), application_id.c_str(), nullptr));
  return path.get();
}

InstanceGuard::~InstanceGuard() {
  if (m_application) g_signal_handlers_disconnect_by_data(m_application.get(), this);
}

Expected<InstanceClaim> InstanceGuard::claim(const std::string& application_id, LaunchHandler on_launch) {
  m_on_launch = std::move(on_launch);
  if (g_application_id_is_valid(application_id.c_str())) {
    m_application = GObjectPtr<GApplication>::adopt(
        G_APPLICATION(g_object_new(instance_application_get_type(), "application-id", application_id.c_str(), "flags",
                                   G_APPLICATION_DEFAULT_FLAGS, nullptr)));
    GErrorPtr error;
    // Without a reachable session bus this still succeeds, as an instance
    // that no other launch can find: the lock below is then the guard. A bus
    // that refuses the name is treated the same way.
    const bool registered = g_application_register(m_application.get(), nullptr, out(error));
    if (registered && g_application_get_is_remote(m_application.get())) {
      // Running it with no arguments sends the activation to the running
      // instance and returns at once, having flushed the message and let go
      // of the bus: an application dropped while still registered makes GLib
      // warn on standard error.
      g_application_run(m_application.get(), 0, nullptr);
      return InstanceClaim::HandedOver;
    }
    if (registered) g_signal_connect(m_application.get(), "activate", G_CALLBACK(&InstanceGuard::on_activate), this);
  }
  auto locked = lock_data_folder(default_data_folder(application_id));
  if (!locked) return locked.error();
  return *locked ? InstanceClaim::Primary : InstanceClaim::PrimaryUnguarded;
}

void InstanceGuard::on_activate(GApplication*, gpointer self) {
  auto* guard = static_cast<InstanceGuard*>(self);
  if (guard->m_on_launch) guard->m_on_launch();
}

Expected<bool> InstanceGuard::lock_data_folder(const std::string& folder) {
  // Two processes must never write one website data folder at once. The
  // kernel drops the lock however this process ends.
  auto lock = DataFolderLock::take(folder);
  if (!lock) return lock.error();
  const bool held = lock->held();
  m_lock = std::move(*lock);
  return held;
}

}  // namespace kelmora::platform::gtk
