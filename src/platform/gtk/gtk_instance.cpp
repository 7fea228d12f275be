#include "platform/gtk/gtk_instance.hpp"

#include "platform/gtk/gobject_ptr.hpp"

#include <cstdlib>
#include <string_view>

namespace kelmora::platform::gtk {

void adopt_activation_token() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!token) return;
  const char* startup_id = std::getenv("DESKTOP_STARTUP_ID");
  if (*token && !(startup_id && *startup_id)) ::setenv("DESKTOP_STARTUP_ID", token, 1);
  // GTK takes DESKTOP_STARTUP_ID out of the environment itself; a token left
  // behind would reach the web processes and anything they start.
  ::unsetenv("XDG_ACTIVATION_TOKEN");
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
    // GtkApplication rather than GApplication: it sends the launch's startup
    // identifier along with the activation and, in the running instance, puts
    // it on the display for the window that is presented, then ends the
    // launch's startup notification.
    m_application =
        GObjectPtr<GtkApplication>::adopt(gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GErrorPtr error;
    // Without a reachable session bus this still succeeds, as an instance
    // that no other launch can find: the lock below is then the guard. A bus
    // that refuses the name is treated the same way.
    const bool registered = g_application_register(G_APPLICATION(m_application.get()), nullptr, out(error));
    if (registered && g_application_get_is_remote(G_APPLICATION(m_application.get()))) {
      // Running it with no arguments sends the activation to the running
      // instance and returns at once, having flushed the message and let go
      // of the bus: an application dropped while still registered makes GLib
      // warn on standard error.
      g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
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
