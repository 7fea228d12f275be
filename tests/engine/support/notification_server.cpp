/*
 * Plays the desktop's notification service, or the notification portal, on a test bus; the choice
 * is made once, at construction. One handler takes the calls of all registered interfaces, tells
 * them apart by method name and stores notifications as notices, which stay in the list after
 * closing with their open flag cleared. Calls and the news that the name is owned arrive through
 * the GLib main loop, so a test must let it run before ready() turns true or notices appear.
 * Clicks travel the other way, as signals emitted on the same connection.
 */
#include "engine/support/notification_server.hpp"

#include <algorithm>

namespace kelmora::test {
namespace {

// GDBus checks incoming arguments against these signatures before it calls the handler, so the
// format strings in on_call must agree with them. Change both together.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kName = "org.freedesktop.Notifications";

// The notification portal, as GLib's GNotification speaks to it.
constexpr const char* kPortalInterface = R"(<node>
  <interface name="org.freedesktop.portal.Notification">
    <method name="AddNotification"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="RemoveNotification"><arg type="s" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="s"/><arg type="s"/><arg type="av"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
  </interface>
</node>)";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalNotification = "org.freedesktop.portal.Notification";

}  // namespace

NotificationServer::NotificationServer(const std::string& address) : NotificationServer(address, Options{}) {}

NotificationServer::NotificationServer(const std::string& address, Options options) : m_options(options) {
  // Opens a connection of its own instead of GLib's shared one, so the server is a separate peer
  // on the bus even in the same process as its client, and the destructor may close it. The
  // message bus flag makes GLib register with the daemon, without which no name could be owned.
  m_bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // After a failed connection ready() stays false and the destructor finds nothing to undo.
  if (!m_bus) return;
  // Once GLib sees the portal it asks it for the network's state and every
  // proxy too: the portal says the network is there and needs no proxy.
  // Every other interface at its path is answered with an error, as on a
  // desktop without that portal.
  m_node = g_dbus_node_info_new_for_xml(options.portal ? kPortalInterface : kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
  // The portal description holds three interfaces, and each needs its own registration at the same
  // path. An id of 0 means the registration failed and is not kept.
  for (GDBusInterfaceInfo** info = m_node->interfaces; *info; ++info) {
    if (const guint object = g_dbus_connection_register_object(m_bus, options.portal ? kPortalPath : kPath, *info,
                                                               &vtable, this, nullptr, nullptr))
      m_objects.push_back(object);
  }
  // The name is requested after the objects are in place, so a client that sees the name appear
  // can call at once. If another connection holds the name, this one waits in the bus's queue and
  // ready() stays false meanwhile.
  m_name = g_bus_own_name_on_connection(
      m_bus, options.portal ? kPortalName : kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->m_owned = true; },
      nullptr, this, nullptr);
}

NotificationServer::~NotificationServer() {
  // Answering would have used up these references; as no answer is sent, they are dropped by hand.
  for (auto& [invocation, id] : m_held) g_object_unref(invocation);
  if (m_name) g_bus_unown_name(m_name);
  for (const guint object : m_objects) g_dbus_connection_unregister_object(m_bus, object);
  if (m_node) g_dbus_node_info_unref(m_node);
  if (m_bus) {
    g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
  }
}

// Replaced notices do not count: a notification and its replacement make two notices but one open.
std::size_t NotificationServer::open_count() const {
  return static_cast<std::size_t>(std::count_if(m_notices.begin(), m_notices.end(), [](auto& n) { return n.open; }));
}

// Searches from the newest back. The pointer refers into the vector, so the next recorded
// notification may invalidate it.
const NotificationServer::Notice* NotificationServer::find(const std::string& summary) const {
  for (auto it = m_notices.rbegin(); it != m_notices.rend(); ++it)
    if (it->summary == summary) return &*it;
  return nullptr;
}

void NotificationServer::hold() { m_holding = true; }

// Answers in order of arrival. Each answer takes over the reference to its invocation, so the list
// is just cleared afterwards.
void NotificationServer::release() {
  m_holding = false;
  for (auto& [invocation, id] : m_held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  m_held.clear();
}

// The signal is broadcast even when no notice has this id. Notices that share an id through
// replacement are all marked closed.
void NotificationServer::closed(std::uint32_t id, std::uint32_t reason) {
  for (auto& n : m_notices)
    if (n.id == id) n.open = false;
  g_dbus_connection_emit_signal(m_bus, nullptr, kPath, kName, "NotificationClosed", g_variant_new("(uu)", id, reason),
                                nullptr);
}

// The action goes out before the close, so a client that forgets a notification once it is closed
// still recognizes the click.
void NotificationServer::click(std::uint32_t id) {
  g_dbus_connection_emit_signal(m_bus, nullptr, kPath, kName, "ActionInvoked", g_variant_new("(us)", id, "default"),
                                nullptr);
  closed(id, 2);  // dismissed by the person
}

// The target travels as an array of variants: empty when the notice has none, or one string, so
// "inbox" is sent as [<'inbox'>]. The notice stays open, as no close is recorded here.
void NotificationServer::click(const Notice& notice) {
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  if (!notice.default_target.empty())
    g_variant_builder_add(&parameter, "v", g_variant_new_string(notice.default_target.c_str()));
  g_dbus_connection_emit_signal(m_bus, nullptr, kPortalPath, kPortalNotification, "ActionInvoked",
                                g_variant_new("(ssav)", notice.key.c_str(), notice.default_action.c_str(), &parameter),
                                nullptr);
  // Emitting merely queues the signal; the flush blocks until it has been written to the bus.
  g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
}

void NotificationServer::add_to_portal(GVariant* parameters) {
  Notice n;
  const gchar* key = nullptr;
  GVariant* fields = nullptr;
  // The key is borrowed from `parameters`, but the dictionary comes with a new reference, released
  // below. Fields that are absent leave their strings empty.
  g_variant_get(parameters, "(&s@a{sv})", &key, &fields);
  n.key = key;
  const gchar* text = nullptr;
  if (g_variant_lookup(fields, "title", "&s", &text)) n.summary = text;
  if (g_variant_lookup(fields, "body", "&s", &text)) n.body = text;
  if (g_variant_lookup(fields, "default-action", "&s", &text)) n.default_action = text;
  if (GVariant* target = g_variant_lookup_value(fields, "default-action-target", nullptr)) {
    // A string target as it is; any other in GVariant's text form.
    if (g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) {
      n.default_target = g_variant_get_string(target, nullptr);
    } else {
      // With type annotation on, an unsigned 5 is stored as "uint32 5".
      gchar* printed = g_variant_print(target, TRUE);
      n.default_target = printed;
      g_free(printed);
    }
    g_variant_unref(target);
  }
  g_variant_unref(fields);
  // The same id again takes the older one's place.
  for (auto& old : m_notices)
    if (old.key == n.key) old.open = false;
  // A repeated key gets a fresh number, unlike a replacement through Notify: sending "a" twice
  // gives notices 1 and 2, with just 2 open. The older ones are marked before the push so that the
  // new one is not closed too.
  n.id = m_next_id++;
  m_notices.push_back(n);
}

// Every path must answer the invocation once or put it in m_held, because the answer uses up its
// reference. The interface name can be ignored since no two interfaces here share a method name.
// `parameters` is borrowed and must not be released.
void NotificationServer::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  auto* server = static_cast<NotificationServer*>(self);
  const std::string name = method;
  if (name == "GetCapabilities") {
    ++server->m_capability_calls;
    // Without markup the third entry is null and ends the array early, leaving "body" and
    // "actions".
    const gchar* caps[] = {"body", "actions", server->m_options.markup ? "body-markup" : nullptr, nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "kelmora", "1", "1.2"));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    ++server->m_close_calls;
    server->m_closed_ids.push_back(id);
    // The closed signal is emitted before the reply to the call.
    server->closed(id, 3);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    Notice n;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The strings are borrowed from `parameters`; the iterator and the hints are owned here and
    // freed below.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &n.replaces_id, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    n.app_name = app;
    n.app_icon = icon;
    n.summary = summary;
    n.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) n.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    g_variant_unref(hints);
    // A replacement keeps the id it names and does not advance the counter: replacing 3 closes the
    // old notice 3 and adds a new, open one that is also 3.
    if (n.replaces_id) {
      n.id = n.replaces_id;
      for (auto& old : server->m_notices)
        if (old.id == n.id) old.open = false;
    } else {
      n.id = server->m_next_id++;
    }
    server->m_notices.push_back(n);
    if (server->m_holding) {
      server->m_held.emplace_back(invocation, n.id);  // its answer owns it
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  } else if (name == "GetAvailable") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (name == "GetMetered") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "GetConnectivity") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 4u));  // full
  } else if (name == "Lookup") {
    const gchar* direct[] = {"direct://", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
  } else if (name == "AddNotification") {
    server->add_to_portal(parameters);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "RemoveNotification") {
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s)", &key);
    server->m_removed_keys.emplace_back(key);
    // The key is logged above even if no notice matches it, and no signal follows a removal.
    for (auto& n : server->m_notices)
      if (n.key == key) n.open = false;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace kelmora::test
