#pragma once
// The pages' notifications on the desktop. Outside a sandbox they go to the
// desktop's notification service directly (GtkNotificationService), so that
// withdrawals and replacements reach it however soon they follow; in a
// sandbox, where GLib would use the notification portal, through GLib's
// GNotification under the application's identifier. A click goes to the web
// view whose page made the notification. Made on the first notification;
// what is still shown when it ends is withdrawn. Internal to the GTK backend;
// main thread.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/notifications.hpp"

namespace kelmora::platform::gtk {

class GtkNativeWebView;
class NotificationSender;

class GtkDesktopNotifications {
 public:
  // `application`: the registered application (null: nothing reaches the
  // desktop).
  explicit GtkDesktopNotifications(GApplication* application);
  ~GtkDesktopNotifications();
  GtkDesktopNotifications(const GtkDesktopNotifications&) = delete;
  GtkDesktopNotifications& operator=(const GtkDesktopNotifications&) = delete;

  void show(GtkNativeWebView& view, const DesktopNotification& notification);
  void withdraw(const std::string& key);
  // The web view is going: its notifications leave the desktop.
  void forget(GtkNativeWebView& view);

 private:
  void clicked(const std::string& key);

  struct Entry {
    GtkNativeWebView* view = nullptr;
    std::uint64_t page_id = 0;
  };
  std::map<std::string, Entry> m_shown;
  std::unique_ptr<NotificationSender> m_sender;
};

}  // namespace kelmora::platform::gtk
