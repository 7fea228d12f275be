#pragma once
// One running instance of the application: the application id on the session
// bus, and a lock on the website data folder for when there is no bus (or the
// other process is on another one). Internal to the GTK backend; main thread.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"
#include "support/data_folder_lock.hpp"

namespace kelmora::platform::gtk {

// Call before GTK initialises. GTK 3 takes a launch's startup identifier only
// from DESKTOP_STARTUP_ID; a launcher on Wayland may pass the activation
// token in XDG_ACTIVATION_TOKEN alone. Hand it to GTK under the name it reads
// and keep it from the processes this one starts. The identifier is also kept
// for a hand-over to the running instance (GTK takes it out of the
// environment when it initialises).
void adopt_activation_token();

// The per-user folder that holds the website data of `application_id`.
std::string default_data_folder(const std::string& application_id);

class InstanceGuard {
 public:
  // Called on the running instance, on the main thread, for each later launch
  // handed over to it. The launch's startup identifier is already set on the
  // display, so presenting a window now uses it.
  using LaunchHandler = std::function<void()>;

  InstanceGuard() = default;
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  Expected<InstanceClaim> claim(const std::string& application_id, LaunchHandler on_launch);
  // The application on the session bus; null when it is not registered.
  GApplication* application() const {
    return m_application && g_application_get_is_registered(m_application.get()) ? m_application.get() : nullptr;
  }

 private:
  static void on_activate(GApplication*, gpointer self);
  // Whether the lock is held (false: the file system cannot lock files).
  Expected<bool> lock_data_folder(const std::string& folder);

  GObjectPtr<GApplication> m_application;
  LaunchHandler m_on_launch;
  std::optional<DataFolderLock> m_lock;
};

}  // namespace kelmora::platform::gtk
