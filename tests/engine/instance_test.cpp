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

namespace kelmora::test {
namespace {

constexpr const char* kPage = "<!doctype html><title>page</title><p>hello</p>";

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
    // (the desktop reads it from the client leader).
    const auto [leader_status, leader] =
        run_command("xprop -id " + std::to_string(x_window_id(main)) + " WM_CLIENT_LEADER");
    ASSERT_EQ(leader_status, 0);
    const auto hex = leader.find("0x");
    ASSERT_NE(hex, std::string::npos) << leader;
    const auto [id_status, id] =
        run_command("xprop -id " + leader.substr(hex, leader.find_first_of(" \n", hex) - hex) + " _NET_STARTUP_ID");
    EXPECT_NE(id.find("\"kelmora-test-launch-2\""), std::string::npos) << id;
    EXPECT_EQ(s.app().shell().window_count(), 1u);
    // Only one page load reached the server: the second launch loaded none.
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
