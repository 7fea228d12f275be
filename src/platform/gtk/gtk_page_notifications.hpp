#pragma once
// One web view's side of notifications: the engine's permission requests and
// notifications, reported to the shell, and the shell's question as a dialog
// of the web view's window. Internal to the GTK backend; main thread.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

// Hands `permissions` to the engine for `context` now and whenever it asks
// for them again (its initialize-notification-permissions signal).
void hand_notification_permissions(WebKitWebContext* context, const NotificationPermissions& permissions);

class GtkPageNotifications {
 public:
  GtkPageNotifications(WebKitWebView* view, WebViewEvents& events);
  ~GtkPageNotifications();
  GtkPageNotifications(const GtkPageNotifications&) = delete;
  GtkPageNotifications& operator=(const GtkPageNotifications&) = delete;

  // A notification permission request of the engine: the shell decides.
  void permission_requested(WebKitNotificationPermissionRequest* request);
  void ask(const PermissionQuestion& question, std::function<void(PermissionAnswer)> answer);
  void close(std::uint64_t id);
  void click(std::uint64_t id);

 private:
  static gboolean on_show(WebKitWebView*, WebKitNotification* notification, gpointer self);
  static void on_closed(WebKitNotification* notification, gpointer self);
  void forget(std::uint64_t id);

  WebKitWebView* m_view;  // weak: this object goes with its web view
  WebViewEvents& m_events;
  std::map<std::uint64_t, GObjectPtr<WebKitNotification>> m_open;
  GtkWidget* m_dialog = nullptr;  // the question shown, if any
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::platform::gtk
