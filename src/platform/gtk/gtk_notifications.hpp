#pragma once
// The pages' notifications on the desktop: sent through GLib's GNotification
// (the notification portal where the program runs sandboxed, the desktop's
// notification service otherwise) under the application's identifier, so
// that the desktop shows the application's name, icon and desktop entry. A
// click comes back as an action of the application and goes to the web view
// whose page made the notification. Made on the first notification; what is
// still shown when it ends is withdrawn. Internal to the GTK backend; main
// thread.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

class GtkNativeWebView;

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
  static void on_clicked(GSimpleAction*, GVariant* key, gpointer self);
  // The desktop's service has answered the sending of `key`.
  void confirmed(const std::string& key);

  struct Entry {
    GtkNativeWebView* view = nullptr;
    std::uint64_t page_id = 0;
  };
  GObjectPtr<GApplication> m_application;
  GObjectPtr<GSimpleAction> m_action;
  std::map<std::string, Entry> m_shown;
  // The service reads the body as markup (the desktop's own notification
  // service; not the portal nor GTK's notification interface).
  bool m_body_is_markup = false;
  // GLib withdraws a notification from that service only once the service
  // has answered its sending: until then a withdrawal waits here. Known gap:
  // under a burst, withdrawals made this way do not always reach the
  // service (seen with the tests' service); the flood bound does not depend
  // on them.
  std::set<std::string> m_unanswered;
  std::set<std::string> m_withdraw_when_answered;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::platform::gtk
