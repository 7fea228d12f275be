#pragma once
// The system's light or dark preference, followed live. Internal to the GTK
// backend; main thread.
//
// The source is the desktop's colour-scheme preference: the XDG Settings
// portal (org.freedesktop.appearance color-scheme: 0 no preference, 1 dark,
// 2 light), else GSettings org.gnome.desktop.interface color-scheme where that
// schema exists. GTK 3 follows neither by itself; the preference is handed to
// it as gtk-application-prefer-dark-theme, which turns both the widgets and
// the pages' prefers-color-scheme dark. Windows that follow the system hear of
// it through that setting.
//
// Nothing waits for the portal: it is asked without blocking, and until it
// answers GSettings' value stands in where the schema has one (else light).
// A portal that answers late changes the preference then, and a page that
// loaded meanwhile hears it as a change (prefers-color-scheme and the
// window's theme-changed event), as it would hear the desktop switch.

#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace kelmora::platform::gtk {

class SystemAppearance {
 public:
  SystemAppearance() = default;
  ~SystemAppearance();
  SystemAppearance(const SystemAppearance&) = delete;
  SystemAppearance& operator=(const SystemAppearance&) = delete;

  // Reads the preference and follows it from then on; later calls do nothing.
  void follow();

 private:
  static void on_portal_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                               const gchar* signal, GVariant* parameters, gpointer self);
  static void on_gsettings_changed(GSettings*, const gchar* key, gpointer self);
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  // Follows the portal's changes on `bus` and asks it for the preference.
  void ask_portal(GObjectPtr<GDBusConnection> bus);
  // Asks the portal with `method`; a portal without ReadOne is asked again
  // with Read.
  void read_portal(const char* method);
  void follow_gsettings();
  void stop_gsettings();
  void apply_portal(guint32 color_scheme);
  void apply(guint32 color_scheme);

  bool m_following = false;
  GObjectPtr<GCancellable> m_cancel;  // cancelled when this object goes
  GObjectPtr<GDBusConnection> m_bus;
  guint m_subscription = 0;
  GObjectPtr<GSettings> m_settings;
};

}  // namespace kelmora::platform::gtk
