#pragma once
// A desktop notification service for the tests: org.freedesktop.Notifications
// on a session bus of the test's own (PrivateBus), served from the test's
// main loop. It records every call and can click a notification as a person
// would (ActionInvoked "default", then NotificationClosed). It can hold its
// answers to Notify back, as a busy service does, and say that it does not
// read markup. Or, in its place, the notification portal
// (org.freedesktop.portal.Desktop), as GLib's GNotification reaches it where
// it uses portals: it records the same, and clicks as the portal does
// (ActionInvoked for the notification's default action and target).

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::test {

class NotificationServer {
 public:
  struct Notice {
    std::uint32_t id = 0;
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktop_entry;  // the "desktop-entry" hint
    bool open = true;           // not closed or replaced
    // Through the portal: the program's id for it, and its default action
    // and that action's target (a string as it is, any other printed).
    std::string key;
    std::string default_action;
    std::string default_target;
  };

  struct Options {
    bool markup = true;   // "body-markup" among the capabilities
    bool portal = false;  // the notification portal instead of the service
  };
  // Connects to the bus at `address` and takes the service's name; ready()
  // tells when the name is owned.
  explicit NotificationServer(const std::string& address);
  NotificationServer(const std::string& address, Options options);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool ready() const { return m_owned; }
  const std::vector<Notice>& notices() const { return m_notices; }
  std::size_t open_count() const;
  std::size_t close_calls() const { return m_close_calls; }
  // The ids named by CloseNotification, in order.
  const std::vector<std::uint32_t>& closed_ids() const { return m_closed_ids; }
  std::size_t capability_calls() const { return m_capability_calls; }
  // The portal's: the ids named by RemoveNotification, in order.
  const std::vector<std::string>& removed_keys() const { return m_removed_keys; }
  // The notice of `summary` (the last one so named); null if none.
  const Notice* find(const std::string& summary) const;
  // The person clicks notification `id`.
  void click(std::uint32_t id);
  // The person clicks the portal's `notice` (one of this server's, or of
  // another: a server that does not own the portal's name sends the same
  // signal as an impostor).
  void click(const Notice& notice);
  // While held, a notification is recorded (and given its id) at once but
  // answered only at release(); held answers are never given when the server
  // goes.
  void hold();
  void release();

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void closed(std::uint32_t id, std::uint32_t reason);
  void add_to_portal(GVariant* parameters);

  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_node = nullptr;
  std::vector<guint> m_objects;
  guint m_name = 0;
  bool m_owned = false;
  std::uint32_t m_next_id = 1;
  std::vector<Notice> m_notices;
  std::size_t m_close_calls = 0;
  std::vector<std::uint32_t> m_closed_ids;
  std::vector<std::string> m_removed_keys;
  std::size_t m_capability_calls = 0;
  Options m_options;
  bool m_holding = false;
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> m_held;
};

}  // namespace kelmora::test
