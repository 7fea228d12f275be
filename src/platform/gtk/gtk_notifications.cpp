#include "platform/gtk/gtk_notifications.hpp"

#include <cstring>
#include <vector>

#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kClickAction = "kelmora-notification-clicked";

// Whether GLib sends the notifications through the desktop's own
// notification service, which reads the body as markup: not when it uses the
// notification portal (a sandbox) or GTK's notification interface (a desktop
// that offers it). GLib makes the same choice, in this order.
bool service_reads_markup(GApplication* application) {
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || g_getenv("SNAP")) return false;
  if (const char* portal = g_getenv("GTK_USE_PORTAL"); portal && std::strcmp(portal, "1") == 0) return false;
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  if (!bus) return false;
  GErrorPtr error;
  GOwned<GVariant, &g_variant_unref> owned{
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, out(error))};
  gboolean has_owner = FALSE;
  if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
  return !has_owner;
}

}  // namespace

GtkDesktopNotifications::GtkDesktopNotifications(GApplication* application) {
  if (!application) return;
  m_application = GObjectPtr<GApplication>::ref(application);
  m_body_is_markup = service_reads_markup(application);
  m_action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kClickAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(m_action.get(), "activate", G_CALLBACK(&GtkDesktopNotifications::on_clicked), this);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(m_action.get()));
}

GtkDesktopNotifications::~GtkDesktopNotifications() {
  *m_alive = false;
  if (!m_application) return;
  // Nothing of this run stays on the desktop once it ends.
  for (const auto& [key, entry] : m_shown) g_application_withdraw_notification(m_application.get(), key.c_str());
  m_shown.clear();
  g_signal_handlers_disconnect_by_data(m_action.get(), this);
  g_action_map_remove_action(G_ACTION_MAP(m_application.get()), kClickAction);
  if (GDBusConnection* bus = g_application_get_dbus_connection(m_application.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void GtkDesktopNotifications::show(GtkNativeWebView& view, const DesktopNotification& n) {
  if (!m_application) return;
  auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(n.title.c_str()));
  const std::string& body = m_body_is_markup ? n.body_markup : n.body;
  if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());
  if (const gchar* id = g_application_get_application_id(m_application.get())) {
    auto icon = GObjectPtr<GIcon>::adopt(g_themed_icon_new(id));
    g_notification_set_icon(notification.get(), icon.get());
  }
  const std::string action = std::string("app.") + kClickAction;
  g_notification_set_default_action_and_target(notification.get(), action.c_str(), "s", n.key.c_str());
  g_application_send_notification(m_application.get(), n.key.c_str(), notification.get());
  m_shown[n.key] = Entry{&view, n.page_id};
  m_withdraw_when_answered.erase(n.key);
  GDBusConnection* bus = m_body_is_markup ? g_application_get_dbus_connection(m_application.get()) : nullptr;
  if (!bus) return;
  // A ping to the same service, sent after the notification: its answer
  // comes after the service's answer to the notification, which GLib has
  // then read.
  m_unanswered.insert(n.key);
  struct Ping {
    std::weak_ptr<bool> alive;
    GtkDesktopNotifications* self;
    std::string key;
  };
  auto ping = std::make_unique<Ping>(Ping{m_alive, this, n.key});
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.DBus.Peer", "Ping",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ping> p(static_cast<Ping*>(data));
        GOwned<GVariant, &g_variant_unref> reply{
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)};
        auto alive = p->alive.lock();
        if (alive && *alive) guarded([&] { p->self->confirmed(p->key); });
      },
      ping.release());
}

void GtkDesktopNotifications::confirmed(const std::string& key) {
  m_unanswered.erase(key);
  if (m_withdraw_when_answered.erase(key) && m_shown.find(key) == m_shown.end())
    g_application_withdraw_notification(m_application.get(), key.c_str());
}

void GtkDesktopNotifications::withdraw(const std::string& key) {
  auto it = m_shown.find(key);
  if (it == m_shown.end()) return;
  m_shown.erase(it);
  if (m_unanswered.count(key)) {
    m_withdraw_when_answered.insert(key);
    return;
  }
  g_application_withdraw_notification(m_application.get(), key.c_str());
}

void GtkDesktopNotifications::forget(GtkNativeWebView& view) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : m_shown)
    if (entry.view == &view) keys.push_back(key);
  for (const auto& key : keys) withdraw(key);
}

void GtkDesktopNotifications::on_clicked(GSimpleAction*, GVariant* key, gpointer self) {
  guarded([&] {
    auto* notifications = static_cast<GtkDesktopNotifications*>(self);
    if (!key || !g_variant_is_of_type(key, G_VARIANT_TYPE_STRING)) return;
    auto it = notifications->m_shown.find(g_variant_get_string(key, nullptr));
    if (it == notifications->m_shown.end()) return;
    const Entry entry = it->second;
    // The desktop took it away when it was clicked.
    notifications->m_shown.erase(it);
    entry.view->events().notification_clicked(entry.page_id);
  });
}

}  // namespace kelmora::platform::gtk
