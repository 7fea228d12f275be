// A desktop notification service for the notification benchmark
// (bench/notification_flood.py): org.freedesktop.Notifications on the
// driver's private session bus. It answers Notify with a new id (or the one
// replaced), CloseNotification and GetCapabilities, and keeps count of the
// notifications on its "desktop". It says "ready" on standard output once it
// owns the name, and on SIGTERM how many of its notifications were shown in
// all and how many are still open, then ends.
//
//   bench_fake_notifications      (with DBUS_SESSION_BUS_ADDRESS set)

#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct Desktop {
  guint32 next_id = 1;
  unsigned long shown = 0;
  std::set<guint32> open;
};

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* desktop = static_cast<Desktop*>(data);
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const gchar* capabilities[] = {"body", "body-markup", "actions", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (desktop->open.erase(id))
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                    "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    guint32 replaces = 0;
    g_variant_get_child(parameters, 1, "u", &replaces);
    const guint32 id = replaces && desktop->open.count(replaces) ? replaces : desktop->next_id++;
    desktop->open.insert(id);
    ++desktop->shown;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  }
}

}  // namespace

int main() {
  Desktop desktop;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &desktop,
                                    nullptr, &error);
  if (error) return 1;
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  // What the driver waits for may still be on its way: the bus's last
  // messages are read before counting.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::printf("shown %lu open %zu\n", desktop.shown, desktop.open.size());
  return 0;
}
