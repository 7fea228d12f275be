#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the
// session bus), spoken to directly. The service names each notification by
// an id it gives in its answer to Notify; a withdrawal or a replacement made
// before that answer waits here for it and is sent then, so that none is lost
// however soon it follows. The service's capabilities are asked once, before
// the first notification. When this object goes, every notification of ours
// still on the desktop is withdrawn: answers still due are waited for, and
// the withdrawals flushed out of the process, for at most kEndWait together.
// Every call is asynchronous. Internal to the GTK backend; main thread.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/notifications.hpp"

namespace kelmora::platform::gtk {

// What carries the pages' notifications to the desktop. A notification is
// named by its key; one shown with a key already shown replaces it. The
// person's click comes back with the key through the callback the sender was
// made with.
class NotificationSender {
 public:
  using Clicked = std::function<void(const std::string& key)>;
  virtual ~NotificationSender() = default;
  virtual void show(const DesktopNotification& notification) = 0;
  virtual void withdraw(const std::string& key) = 0;
};

// Waits until what was sent on `bus` has left the process, or until
// `deadline`, whichever comes first; the main loop is not run meanwhile.
void flush_until(GDBusConnection* bus, std::chrono::steady_clock::time_point deadline);

class GtkNotificationService final : public NotificationSender {
 public:
  // What the service shows of the program with each notification.
  struct Identity {
    std::string app_name;       // the name people see
    std::string app_icon;       // an icon of the theme
    std::string desktop_entry;  // the installed desktop entry, without ".desktop"
  };
  // The longest the end waits for answers still due and for the withdrawals
  // to leave the process.
  static constexpr std::chrono::milliseconds kEndWait{300};

  GtkNotificationService(GDBusConnection* bus, Identity identity, Clicked clicked);
  ~GtkNotificationService() override;
  GtkNotificationService(const GtkNotificationService&) = delete;
  GtkNotificationService& operator=(const GtkNotificationService&) = delete;

  void show(const DesktopNotification& notification) override;
  void withdraw(const std::string& key) override;

 private:
  // One notification of ours as the service knows it, by a number of our
  // own: it keeps its number while it is replaced, and outlives its key's
  // withdrawal until the service has answered for it.
  struct Slot {
    std::string key;
    std::uint32_t id = 0;                     // the service's, once it answered (0: none)
    std::uint32_t closed = 0;                 // the id last withdrawn
    std::vector<guint32> calls;               // serials of its Notify calls not answered yet
    std::optional<DesktopNotification> next;  // what is still to be sent
    bool withdrawn = false;
  };
  struct Replies;
  enum class Capabilities { Unasked, Asking, Known };

  void start();
  void capabilities_known(bool markup);
  // Sends what `number` waits for, if it can go now.
  void advance(std::uint64_t number);
  void notify(std::uint64_t number, Slot& slot, const DesktopNotification& notification);
  void answered(std::uint64_t number, guint32 serial, std::uint32_t id, const char* sender);
  void close(std::uint32_t id);
  void signalled(const char* sender, const char* name, GVariant* parameters);

  GObjectPtr<GDBusConnection> m_bus;
  Identity m_identity;
  Clicked m_clicked;
  Capabilities m_capabilities = Capabilities::Unasked;
  bool m_markup = false;  // the service reads the body as markup
  std::string m_peer;     // the unique name that answered our last Notify
  std::map<std::uint64_t, Slot> m_slots;
  std::map<std::string, std::uint64_t> m_by_key;  // slots not withdrawn
  std::map<std::uint32_t, std::uint64_t> m_by_id;
  std::uint64_t m_next_slot = 1;
  guint m_subscription = 0;
  guint m_filter = 0;
  std::shared_ptr<Replies> m_replies;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::platform::gtk
