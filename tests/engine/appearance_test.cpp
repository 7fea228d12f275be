// With no theme of its own the window follows the desktop's colour-scheme
// preference, live: from a settings portal on the session bus, else from
// GSettings. The page sees it in prefers-color-scheme and hears
// shell://theme-changed on each change.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "engine/support/harness.hpp"
#include "engine/support/private_bus.hpp"

namespace kelmora::test {
namespace {

// ReadOne is declared even for the older kind of portal; on_call() refuses it when it is switched
// off.
constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  </interface>
</node>)";

// The desktop's settings portal, answering from a thread of its own (the
// shell reads it synchronously from the main thread). With `read_one` off it
// is a portal of the older kind, with Read only.
class TestPortal {
 public:
  // Returns once serve() has finished its setup or failed to connect, so m_loop and m_connection
  // are set before another thread uses them. `ready` lives in this stack frame, and serve() does
  // not touch it after setting it.
  TestPortal(const std::string& address, guint32 scheme, bool read_one) : m_scheme(scheme), m_read_one(read_one) {
    std::atomic<bool> ready = false;
    m_thread = std::thread([this, address, &ready] { serve(address, ready); });
    while (!ready) std::this_thread::yield();
  }
  ~TestPortal() {
    g_main_loop_quit(m_loop);
    // serve() still uses the members while it cleans up, so they must outlive the thread.
    m_thread.join();
  }
  bool serving() const { return m_connection != nullptr; }

  // Changes the preference and announces it, as the desktop does.
  void set(const char* name_space, const char* key, guint32 scheme) {
    // Stored before the signal goes out, so that a read made in answer to the signal gets the new
    // value. Other keys leave the stored scheme alone.
    if (std::string_view(key) == "color-scheme") m_scheme = scheme;
    g_dbus_connection_emit_signal(m_connection, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", name_space, key, g_variant_new_uint32(scheme)), nullptr);
    // Waits until the signal has been written out, not merely queued.
    g_dbus_connection_flush_sync(m_connection, nullptr, nullptr);
  }

 private:
  void serve(const std::string& address, std::atomic<bool>& ready) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls in the thread-default context of the thread that registered the
    // object, so this must come before the registration. Otherwise on_call() would need the main
    // thread's loop, which is blocked while the shell reads synchronously.
    g_main_context_push_thread_default(context);
    m_loop = g_main_loop_new(context, FALSE);
    // Connecting by address, not through the shared session-bus connection, makes the portal and
    // the shell two separate peers on the bus.
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&TestPortal::on_call, nullptr, nullptr, {}};
    if (m_connection) {
      // The object is registered before the name is requested, so a caller that finds the name
      // also finds the object.
      g_dbus_connection_register_object(m_connection, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
    }
    ready = true;
    g_main_loop_run(m_loop);
    if (m_connection) g_object_unref(m_connection);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(m_loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* portal = static_cast<TestPortal*>(self);
    const gchar* name_space = nullptr;
    const gchar* key = nullptr;
    // "&s" borrows the strings from `parameters`, so nothing is freed here.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    const bool known =
        std::string_view(name_space) == "org.freedesktop.appearance" && std::string_view(key) == "color-scheme";
    // The error a service gives for a method it does not have, which leaves only Read to ask.
    if (std::string_view(method) == "ReadOne" && !portal->m_read_one) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
    } else if (!known) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "not found");
    } else {
      // ReadOne's reply holds the number in one variant, Read's in a variant within a variant. The
      // new values are floating, so each wrapping takes over the reference and none is released
      // here.
      GVariant* value = g_variant_new_uint32(portal->m_scheme);
      // Read wraps the value once more than ReadOne.
      if (std::string_view(method) == "Read") value = g_variant_new_variant(value);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }
  }

  // Atomic because set() writes it on the test's thread while on_call() reads it on the portal's.
  std::atomic<guint32> m_scheme;
  bool m_read_one;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_connection = nullptr;
  std::thread m_thread;
};

// A listener for the window's theme-changed event and what it heard.
constexpr const char* kThemeSpy = R"((function () {
  window.__heard = [];
  return window.__SHELL_INTERNALS__.transformCallback(e => window.__heard.push(e.payload));
})())";

bool gtk_prefers_dark() {
  // g_object_get() writes a whole gboolean, which is an int, so a bool would be too small.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Returns void because the ASSERT macros need it. The script's value is the callback's id, which
// eval() hands back as text and listen() takes as a number.
void listen_for_theme(ShellUnderTest& s) {
  const auto handler = s.eval(kThemeSpy);
  ASSERT_TRUE(handler) << handler.error().message;
  ASSERT_TRUE(s.app().events().listen("main", "shell://theme-changed",
                                      bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"},
                                      static_cast<std::uint32_t>(std::stoul(*handler))));
}

TEST(EngineAppearance, TheWindowFollowsThePortalsColourSchemeLive) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the test's bus
  // The bus outlives both rounds, so its address in the environment stays valid, while each round
  // gets its own portal, server and shell.
  for (const bool read_one : {true, false}) {
    SCOPED_TRACE(read_one ? "portal with ReadOne" : "portal with Read only");
    // Light before each start, so that dark at start comes from the portal.
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    // Starts out dark and is constructed before the shell, so the first read at start already
    // finds it. It is also destroyed after the shell, so it can answer until the shell is gone.
    TestPortal portal(bus.address(), 1, read_one);
    ASSERT_TRUE(portal.serving());
    LoopbackServer server;
    server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
    ShellUnderTest shell(server.url("/"));
    const int status = shell.run([&](ShellUnderTest& s) {
      // Dark from the start: GTK and the page agree.
      EXPECT_TRUE(gtk_prefers_dark());
      EXPECT_EQ(*s.eval("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
      listen_for_theme(s);

      portal.set("org.freedesktop.appearance", "color-scheme", 2);
      ASSERT_TRUE(wait_until([&] { return *s.eval("window.__heard.length") == "1"; }));
      EXPECT_FALSE(gtk_prefers_dark());
      EXPECT_EQ(*s.eval("matchMedia('(prefers-color-scheme: dark)').matches"), "false");

      // Other settings, and the same value again, change nothing; "no
      // preference" is light; dark again is heard.
      portal.set("org.freedesktop.appearance", "accent-color", 1);
      // The accent-color signal above carried 1, which would read as dark if the key were ignored.
      // This 0 means light, which is what the shell already has, so only the 1 that follows adds a
      // second entry.
      portal.set("org.freedesktop.appearance", "color-scheme", 0);
      portal.set("org.freedesktop.appearance", "color-scheme", 1);
      ASSERT_TRUE(wait_until([&] { return *s.eval("window.__heard.length") == "2"; }));
      // Gives a surplus event time to arrive before the exact list is compared.
      pump_for(300ms);
      // JSON.stringify() returns a string and eval() gives its result as JSON, hence the second
      // layer of quotes and escapes.
      EXPECT_EQ(*s.eval("JSON.stringify(window.__heard)"), "\"[\\\"light\\\",\\\"dark\\\"]\"");
      EXPECT_TRUE(gtk_prefers_dark());
      EXPECT_EQ(*s.eval("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
      s.close_main();
    });
    EXPECT_EQ(status, 0);
  }
}

TEST(EngineAppearance, WithoutAPortalGSettingsIsFollowed) {
  // own-display.sh leaves no bus; settings live in memory, in this process.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  // g_settings_new() aborts the process if the schema is not installed, so this test needs the
  // desktop's schemas. The default backend is picked on first use, so the variable above has to be
  // set before this call.
  GSettings* interface = g_settings_new("org.gnome.desktop.interface");
  // Set before the shell starts, so that dark at start checks the initial read and the later
  // switch to light checks the live path.
  g_settings_set_string(interface, "color-scheme", "prefer-dark");
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    EXPECT_TRUE(gtk_prefers_dark());
    EXPECT_EQ(*s.eval("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
    listen_for_theme(s);
    g_settings_set_string(interface, "color-scheme", "prefer-light");
    ASSERT_TRUE(wait_until([&] { return *s.eval("window.__heard.length") == "1"; }));
    EXPECT_EQ(*s.eval("JSON.stringify(window.__heard)"), "\"[\\\"light\\\"]\"");
    EXPECT_FALSE(gtk_prefers_dark());
    s.close_main();
  });
  EXPECT_EQ(status, 0);
  g_object_unref(interface);
}

}  // namespace
}  // namespace kelmora::test
