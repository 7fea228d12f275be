// One running instance: a second launch on the same session bus hands over to
// the running one, and without a bus a second process never shares the
// website data folder.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "engine/support/private_bus.hpp"

// Last: the X11 headers define macros (None, Status, ...) that clash with
// names in the headers above.
#include <gdk/gdkx.h>

namespace kelmora::test {
namespace {

constexpr const char* kPage = "<!doctype html><title>page</title><p>hello</p>";

// The startup-notification messages broadcast on the display ("new: ...",
// "remove: ID=..."), read as a desktop's launch feedback reads them: client
// messages to the root window, 20 bytes at a time.
class StartupMessages {
 public:
  StartupMessages() {
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(nullptr, &StartupMessages::filter, this);
  }
  ~StartupMessages() { gdk_window_remove_filter(nullptr, &StartupMessages::filter, this); }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

  bool seen(const std::string& message) const {
    return std::find(m_messages.begin(), m_messages.end(), message) != m_messages.end();
  }
  std::string all() const {
    std::string out;
    for (const auto& m : m_messages) out += m + "\n";
    return out;
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type != ClientMessage) return GDK_FILTER_CONTINUE;
    auto* watcher = static_cast<StartupMessages*>(self);
    const Atom type = event->xclient.message_type;
    if (type == gdk_x11_get_xatom_by_name("_NET_STARTUP_INFO_BEGIN"))
      watcher->m_partial.clear();
    else if (type != gdk_x11_get_xatom_by_name("_NET_STARTUP_INFO"))
      return GDK_FILTER_CONTINUE;
    for (char c : event->xclient.data.b) {
      if (c == '\0') {
        watcher->m_messages.push_back(std::move(watcher->m_partial));
        watcher->m_partial.clear();
        break;
      }
      watcher->m_partial += c;
    }
    return GDK_FILTER_CONTINUE;
  }

  std::vector<std::string> m_messages;
  std::string m_partial;
};

// The startup identifier the desktop reads for `window`: the one on its
// client leader.
std::string startup_id_of(GtkWindow* window) {
  const auto [leader_status, leader] =
      run_command("xprop -id " + std::to_string(x_window_id(window)) + " WM_CLIENT_LEADER");
  const auto hex = leader.find("0x");
  if (leader_status != 0 || hex == std::string::npos) return "no client leader: " + leader;
  return run_command("xprop -id " + leader.substr(hex, leader.find_first_of(" \n", hex) - hex) + " _NET_STARTUP_ID")
      .second;
}

// Records the reopen run events it is offered.
class ReopenWatcher final : public bridge::CommandGroup {
 public:
  explicit ReopenWatcher(std::vector<bool>& seen) : m_seen(seen) {}
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall&) override { return false; }
  void on_run_event(const app::RunEvent& event) override {
    if (event.kind == app::RunEvent::Kind::Reopen) m_seen.push_back(event.has_visible_windows);
  }

 private:
  std::string m_name = "reopen-watcher";
  std::vector<bool>& m_seen;
};

TEST(EngineInstance, ASecondLaunchOnTheBusHandsOverAndTheRunningOneComesBack) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus on the test's bus
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  std::vector<bool> reopens;
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    ASSERT_TRUE(s.app().register_group(std::make_unique<ReopenWatcher>(reopens)));
    GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview())));
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(main); }));
    // Another window takes the focus, as another application's would.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(wait_until([&] { return !gtk_window_is_active(main); }));

    StartupMessages startup_messages;
    // The launch's startup identifier, as a launcher gives it.
    ChildProcess second({testhost_path(), server.url("/")},
                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DESKTOP_STARTUP_ID=kelmora-test-launch-2"});
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    EXPECT_EQ(second.stdout_text(), "");
    // A quiet hand-over: not even a warning of the toolkit's.
    EXPECT_EQ(second.stderr_text(), "");
    // The running instance heard of the launch and has its window back in
    // front, with the focus; it made no other window.
    ASSERT_TRUE(wait_until([&] { return !reopens.empty(); }));
    EXPECT_EQ(reopens, std::vector<bool>{true});
    EXPECT_TRUE(wait_until([&] { return gtk_window_is_active(main); }));
    // The identifier came along and is the one the window was presented with
    // (the desktop reads it from the client leader), and the launch's
    // feedback ends: the running instance answered it.
    EXPECT_NE(startup_id_of(main).find("\"kelmora-test-launch-2\""), std::string::npos) << startup_id_of(main);
    EXPECT_TRUE(wait_until([&] { return startup_messages.seen("remove: ID=\"kelmora-test-launch-2\""); }))
        << startup_messages.all();
    EXPECT_EQ(s.app().shell().window_count(), 1u);

    // A launcher that gives only an activation token: it is the identifier
    // that reaches the running instance.
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(wait_until([&] { return !gtk_window_is_active(main); }));
    ChildProcess third({testhost_path(), server.url("/")},
                       {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_ACTIVATION_TOKEN=kelmora-test-token-3"});
    EXPECT_EQ(third.wait_exit(), 0) << third.stderr_text();
    EXPECT_EQ(third.stderr_text(), "");
    ASSERT_TRUE(wait_until([&] { return reopens.size() == 2; }));
    EXPECT_TRUE(wait_until([&] { return gtk_window_is_active(main); }));
    EXPECT_NE(startup_id_of(main).find("\"kelmora-test-token-3\""), std::string::npos) << startup_id_of(main);
    EXPECT_TRUE(wait_until([&] { return startup_messages.seen("remove: ID=\"kelmora-test-token-3\""); }))
        << startup_messages.all();
    EXPECT_EQ(s.app().shell().window_count(), 1u);

    // With every window hidden nothing is presented, and the launch's
    // feedback still ends: the running instance answered it.
    gtk_widget_hide(GTK_WIDGET(main));
    ChildProcess fourth({testhost_path(), server.url("/")},
                        {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "DESKTOP_STARTUP_ID=kelmora-test-launch-4"});
    EXPECT_EQ(fourth.wait_exit(), 0) << fourth.stderr_text();
    ASSERT_TRUE(wait_until([&] { return reopens.size() == 3; }));
    EXPECT_EQ(reopens.back(), false);
    EXPECT_TRUE(wait_until([&] { return startup_messages.seen("remove: ID=\"kelmora-test-launch-4\""); }))
        << startup_messages.all();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main)));
    // Only one page load reached the server: the later launches loaded none.
    EXPECT_EQ(std::count_if(server.requests().begin(), server.requests().end(),
                            [](const HttpRequest& r) { return r.path == "/"; }),
              1);
    gtk_widget_destroy(other);
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(EngineInstance, UnderAWindowManagerASecondLaunchBringsAMinimisedWindowBack) {
  ChildProcess window_manager({"/usr/bin/openbox", "--sm-disable"});
  ASSERT_TRUE(wait_until([] {
    return run_command("xprop -root _NET_SUPPORTING_WM_CHECK").second.find("window id") != std::string::npos;
  })) << window_manager.stderr_text();
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  std::vector<bool> reopens;
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([&](ShellUnderTest& s) {
    ASSERT_TRUE(s.app().register_group(std::make_unique<ReopenWatcher>(reopens)));
    GtkWindow* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview())));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
    const auto iconified = [gdk] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0; };
    gtk_window_iconify(main);
    ASSERT_TRUE(wait_until(iconified));

    ChildProcess second({testhost_path(), server.url("/")}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    EXPECT_EQ(second.wait_exit(), 0) << second.stderr_text();
    EXPECT_EQ(second.stderr_text(), "");
    // Nothing was on screen when the launch came: reopen says so, and the
    // window is back and has the focus.
    ASSERT_TRUE(wait_until([&] { return !reopens.empty(); }));
    EXPECT_EQ(reopens, std::vector<bool>{false});
    EXPECT_TRUE(wait_until([&] { return !iconified() && gtk_window_is_active(main); }));
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

TEST(EngineInstance, WithoutABusASecondProcessLeavesTheDataFolderToTheFirst) {
  // own-display.sh gives each test a bus address where nothing listens.
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", kPage, {}});
  const std::string folder = std::string(std::getenv("XDG_DATA_HOME")) + "/com.drevanta.kelmora";

  ChildProcess first({testhost_path(), server.url("/")});
  ASSERT_TRUE(find_window("KELMORA", first.pid())) << first.stderr_text();

  ChildProcess second({testhost_path(), server.url("/")});
  EXPECT_EQ(second.wait_exit(), 101) << second.stderr_text();
  const std::string line =
      "KELMORA: already running (another process uses the website data in " + folder + "); this launch ends\n";
  const std::string err = second.stderr_text();
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find("thread '"), std::string::npos) << err;  // one line, no failure report
  EXPECT_EQ(second.stdout_text(), "");

  // The lock goes with the process (the engine's own processes do not keep
  // it): a launch after the first one ended runs.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0) << first.stderr_text();
  ChildProcess third({testhost_path(), server.url("/")});
  ASSERT_TRUE(find_window("KELMORA", third.pid())) << third.stderr_text();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait_exit(), 0) << third.stderr_text();
}

}  // namespace
}  // namespace kelmora::test
