#include "platform/gtk/gtk_notifications.hpp"

#include <cstring>
#include <set>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_notification_service.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kClickAction = "kelmora-notification-clicked";

// Where GLib sends notifications through the notification portal: a
// sandbox, or a person who asks for the portals. GLib decides it the same way.
bool uses_portal() {
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP")) return true;
  const char* portal = g_getenv("GTK_USE_PORTAL");
  return portal && std::strcmp(portal, "1") == 0;
}

// Notifications through GLib's GNotification, for the portal. The portal
// reads the body as plain text and names notifications by our keys itself.
// A click comes either as the application's action, activated by the portal
// on the application, or as the portal's ActionInvoked signal naming that
// action, which GLib's portal backend does not hear in every version: that
// signal is heard here, from the portal only. Both may come for one click;
// the second finds the notification gone.
class PortalSender final : public NotificationSender {
 public:
  PortalSender(GApplication* application, Clicked clicked)
      : m_application(GObjectPtr<GApplication>::ref(application)),
        m_action(GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kClickAction, G_VARIANT_TYPE_STRING))),
        m_clicked(std::move(clicked)) {
    g_signal_connect(m_action.get(), "activate", G_CALLBACK(&PortalSender::on_clicked), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(m_action.get()));
    if (GDBusConnection* bus = g_application_get_dbus_connection(application))
      m_invoked = g_dbus_connection_signal_subscribe(
          bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Notification", "ActionInvoked",
          "/org/freedesktop/portal/desktop", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalSender::on_invoked, this,
          nullptr);
  }
  ~PortalSender() override {
    if (m_invoked)
      g_dbus_connection_signal_unsubscribe(g_application_get_dbus_connection(m_application.get()), m_invoked);
    for (const auto& key : m_shown) g_application_withdraw_notification(m_application.get(), key.c_str());
    g_signal_handlers_disconnect_by_data(m_action.get(), this);
    g_action_map_remove_action(G_ACTION_MAP(m_application.get()), kClickAction);
    if (GDBusConnection* bus = g_application_get_dbus_connection(m_application.get()))
      flush_until(bus, std::chrono::steady_clock::now() + GtkNotificationService::kEndWait);
  }
  PortalSender(const PortalSender&) = delete;
  PortalSender& operator=(const PortalSender&) = delete;

  void show(const DesktopNotification& n) override {
    auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(n.title.c_str()));
    if (!n.body.empty()) g_notification_set_body(notification.get(), n.body.c_str());
    if (const gchar* id = g_application_get_application_id(m_application.get())) {
      auto icon = GObjectPtr<GIcon>::adopt(g_themed_icon_new(id));
      g_notification_set_icon(notification.get(), icon.get());
    }
    const std::string action = std::string("app.") + kClickAction;
    g_notification_set_default_action_and_target(notification.get(), action.c_str(), "s", n.key.c_str());
    g_application_send_notification(m_application.get(), n.key.c_str(), notification.get());
    m_shown.insert(n.key);
  }
  void withdraw(const std::string& key) override {
    if (m_shown.erase(key)) g_application_withdraw_notification(m_application.get(), key.c_str());
  }

 private:
  static void on_clicked(GSimpleAction*, GVariant* key, gpointer self) {
    guarded([&] {
      if (key && g_variant_is_of_type(key, G_VARIANT_TYPE_STRING))
        static_cast<PortalSender*>(self)->m_clicked(g_variant_get_string(key, nullptr));
    });
  }

  // ActionInvoked (s id, s action, av parameter): our action with its
  // target, the notification's key.
  static void on_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self) {
    guarded([&] {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssav)"))) return;
      const gchar* action = nullptr;
      GVariant* list = nullptr;
      g_variant_get(parameters, "(&s&s@av)", nullptr, &action, &list);
      const GVariantPtr parameter(list);
      if (g_variant_n_children(parameter.get()) != 1 || std::string("app.") + kClickAction != action) return;
      const GVariantPtr target(g_variant_get_child_value(parameter.get(), 0));
      const GVariantPtr key(g_variant_get_variant(target.get()));
      on_clicked(nullptr, key.get(), self);
    });
  }

  GObjectPtr<GApplication> m_application;
  GObjectPtr<GSimpleAction> m_action;
  Clicked m_clicked;
  std::set<std::string> m_shown;
  guint m_invoked = 0;
};

}  // namespace

GtkDesktopNotifications::GtkDesktopNotifications(GApplication* application) {
  if (!application) return;
  auto clicked = [this](const std::string& key) { this->clicked(key); };
  if (uses_portal()) {
    m_sender = std::make_unique<PortalSender>(application, clicked);
    return;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (!bus) return;
  // The program's name, its icon and desktop entry, all named by the
  // application's identifier but the name.
  const gchar* id = g_application_get_application_id(application);
  const gchar* name = g_get_application_name();
  GtkNotificationService::Identity identity{name ? name : "", id ? id : "", id ? id : ""};
  m_sender = std::make_unique<GtkNotificationService>(bus, std::move(identity), clicked);
}

GtkDesktopNotifications::~GtkDesktopNotifications() = default;

void GtkDesktopNotifications::show(GtkNativeWebView& view, const DesktopNotification& n) {
  if (!m_sender) return;
  m_shown[n.key] = Entry{&view, n.page_id};
  m_sender->show(n);
}

void GtkDesktopNotifications::withdraw(const std::string& key) {
  if (m_shown.erase(key)) m_sender->withdraw(key);
}

void GtkDesktopNotifications::forget(GtkNativeWebView& view) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : m_shown)
    if (entry.view == &view) keys.push_back(key);
  for (const auto& key : keys) withdraw(key);
}

void GtkDesktopNotifications::clicked(const std::string& key) {
  auto it = m_shown.find(key);
  if (it == m_shown.end()) return;
  const Entry entry = it->second;
  // The service takes a clicked notification away itself; it is withdrawn
  // all the same, so that none of ours outlasts what the shell counts.
  withdraw(key);
  entry.view->events().notification_clicked(entry.page_id);
}

}  // namespace kelmora::platform::gtk
