// The main window on screens of several sizes, with and without a window
// manager: where it lands, the size the page gets, full screen, and the
// window keys a page may take for itself.
//
// The Screens suite runs on every display the build lists (own-display.sh,
// KELMORA_TEST_DISPLAY) and reads the screen it finds; WithWindowManager runs
// only on a display with a window manager, which full screen and minimising
// need.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>

#include "engine/support/harness.hpp"
#include "engine/support/menu_helpers.hpp"
#include "platform/gtk/gtk_backend.hpp"

// Last: the X11 headers define macros that clash with names in the headers
// above.
#include <gdk/gdkx.h>

namespace kelmora::test {
namespace {

constexpr int kContentWidth = 1180, kContentHeight = 820;
constexpr int kMinWidth = 390, kMinHeight = 640;

GtkWindow* main_window(ShellUnderTest& s) { return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(s.webview()))); }

GtkWidget* menu_bar(ShellUnderTest& s) {
  const auto bars = menu_bars(main_window(s));
  return bars.empty() ? nullptr : GTK_WIDGET(bars.front());
}

GdkRectangle work_area() {
  GdkRectangle area{};
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  return area;
}

GdkRectangle screen_area() {
  GdkRectangle area{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  return area;
}

bool has_window_manager() {
  return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                             gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK"));
}

std::string page_size(ShellUnderTest& s) {
  const auto size = s.eval("innerWidth + 'x' + innerHeight");
  return size ? *size : "(no answer)";
}
std::string size_text(int width, int height) {
  return "\"" + std::to_string(width) + "x" + std::to_string(height) + "\"";
}

// Runs `checks` once the page has loaded, then closes the window, also when a
// check gave up early; the run's status is 0 when the window closed.
int run_checks(ShellUnderTest& shell, const std::function<void(ShellUnderTest&)>& checks) {
  return shell.run([&](ShellUnderTest& s) {
    checks(s);
    s.close_main();
  });
}

// The page's size once it matches what the shell reports for the window
// (the window manager may have cut the window down to fit the screen); ""
// if it never does.
std::string windowed_page_size(ShellUnderTest& s) {
  auto reported = [&] {
    const platform::PhysicalSize inner = s.app().shell().native_window("main")->inner_size();
    return size_text(static_cast<int>(inner.width), static_cast<int>(inner.height));
  };
  return wait_until([&] { return page_size(s) == reported(); }) ? page_size(s) : "";
}

GdkWindowState window_state(ShellUnderTest& s) {
  return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(main_window(s))));
}

// The window is made as large as the work area allows (never below its
// minimum size), centred as a whole (menu bar included) and kept in the work
// area: all of it is on screen, and on a screen large enough the page gets
// the content size.
TEST(Screens, AllOfTheWindowIsOnScreenAndThePageGetsTheContentSizeWhereItFits) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><p>screen</p>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = run_checks(shell, [](ShellUnderTest& s) {
    GtkWindow* window = main_window(s);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    GtkWidget* bar = menu_bar(s);
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_allocated_height(bar) > 1; }));
    const int bar_height = gtk_widget_get_allocated_height(bar);
    const bool managed = has_window_manager();
    // With a window manager the frame appears once it has taken the window.
    if (managed) {
      ASSERT_TRUE(wait_until([&] {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        return frame.height > gdk_window_get_height(gdk);
      }));
    }
    pump_for(300ms);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    const GdkRectangle work = work_area();
    SCOPED_TRACE("work area " + std::to_string(work.width) + "x" + std::to_string(work.height) +
                 (managed ? ", managed" : ", no window manager"));

    // As large as the work area allows, never below the minimum size.
    const int fitted_width = std::max(kMinWidth, std::min(kContentWidth, work.width));
    const int fitted_height = std::max(kMinHeight, std::min(kContentHeight, work.height - bar_height));
    // Centred as a whole, then kept where its title bar can be reached.
    const int expected_x = std::max(work.x, work.x + (work.width - fitted_width) / 2);
    const int expected_y = std::max(work.y, work.y + (work.height - fitted_height - bar_height) / 2);
    EXPECT_EQ(frame.x, expected_x);
    EXPECT_EQ(frame.y, expected_y);

    // The page gets the size the shell reports for it, the window's height
    // less the menu bar: the fitted size, or less where a window manager's
    // frame made it cut the window down further.
    const platform::PhysicalSize inner = s.app().shell().native_window("main")->inner_size();
    EXPECT_EQ(page_size(s), size_text(static_cast<int>(inner.width), static_cast<int>(inner.height)));
    EXPECT_EQ(gdk_window_get_height(gdk), static_cast<int>(inner.height) + bar_height);
    if (managed) {
      EXPECT_LE(inner.width, static_cast<std::uint32_t>(fitted_width));
      EXPECT_LE(inner.height, static_cast<std::uint32_t>(fitted_height));
    } else {
      EXPECT_EQ(inner, (platform::PhysicalSize{static_cast<std::uint32_t>(fitted_width),
                                               static_cast<std::uint32_t>(fitted_height)}));
    }

    // All of the window, frame included, lies in the work area.
    EXPECT_GE(frame.x, work.x);
    EXPECT_GE(frame.y, work.y);
    EXPECT_LE(frame.x + frame.width, work.x + work.width);
    EXPECT_LE(frame.y + frame.height, work.y + work.height);
  });
  EXPECT_EQ(status, 0);
}

// F11 is the window's before it is the page's: it toggles full screen, the
// menu bar goes while it lasts and the page gets the whole screen.
TEST(WithWindowManager, F11FullScreenGivesThePageTheWholeScreen) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>page</title><script>
    window.keys = [];
    addEventListener('keydown', e => keys.push(e.key));
  </script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = run_checks(shell, [](ShellUnderTest& s) {
    ASSERT_TRUE(has_window_manager());
    const GdkRectangle screen = screen_area();
    const unsigned long xid = x_window_id(main_window(s));
    GtkWidget* bar = menu_bar(s);
    ASSERT_NE(bar, nullptr);
    const std::string windowed = windowed_page_size(s);
    ASSERT_NE(windowed, "");

    ASSERT_TRUE(press_keys(xid, "F11"));
    EXPECT_TRUE(wait_until([&] { return (window_state(s) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
    EXPECT_TRUE(wait_until([&] { return page_size(s) == size_text(screen.width, screen.height); })) << page_size(s);
    EXPECT_FALSE(gtk_widget_get_visible(bar));

    ASSERT_TRUE(press_keys(xid, "F11"));
    EXPECT_TRUE(wait_until([&] { return (window_state(s) & GDK_WINDOW_STATE_FULLSCREEN) == 0; }));
    EXPECT_TRUE(gtk_widget_get_visible(bar));
    EXPECT_TRUE(wait_until([&] { return page_size(s) == windowed; })) << page_size(s);
    EXPECT_EQ(*s.eval("keys.includes('F11')"), "false");
  });
  EXPECT_EQ(status, 0);
}

// A window described as full screen starts that way: no menu bar, the page
// has the whole screen; leaving full screen brings the menu bar.
TEST(WithWindowManager, AWindowMadeFullScreenStartsWithoutItsMenuBar) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
  ShellUnderTest::Options options;
  options.configure = [](config::AppConfig& c) { c.app.windows.at(0).fullscreen = true; };
  ShellUnderTest shell(server.url("/"), options);
  const int status = run_checks(shell, [](ShellUnderTest& s) {
    ASSERT_TRUE(has_window_manager());
    const GdkRectangle screen = screen_area();
    GtkWidget* bar = menu_bar(s);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(wait_until([&] { return (window_state(s) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
    EXPECT_TRUE(wait_until([&] { return page_size(s) == size_text(screen.width, screen.height); })) << page_size(s);
    EXPECT_FALSE(gtk_widget_get_visible(bar));

    ASSERT_TRUE(press_keys(x_window_id(main_window(s)), "F11"));
    EXPECT_TRUE(wait_until([&] { return (window_state(s) & GDK_WINDOW_STATE_FULLSCREEN) == 0; }));
    EXPECT_TRUE(gtk_widget_get_visible(bar));
  });
  EXPECT_EQ(status, 0);
}

// An element entering full screen takes the whole screen too, and leaving
// it brings the menu bar back.
TEST(WithWindowManager, ElementFullScreenHidesTheMenuBarUntilItEnds) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>page</title>
<style>body { margin: 0; } #go { position: absolute; left: 0; top: 0; width: 200px; height: 100px; }</style>
<button id="go">full screen</button>
<script>
  window.changes = [];
  document.addEventListener('fullscreenchange', () => changes.push(!!document.fullscreenElement));
  window.clicks = 0;
  document.getElementById('go').addEventListener('click', () => {
    ++clicks;
    document.documentElement.requestFullscreen().catch(e => changes.push('refused: ' + e.message));
  });
</script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = run_checks(shell, [](ShellUnderTest& s) {
    ASSERT_TRUE(has_window_manager());
    const GdkRectangle screen = screen_area();
    GtkWidget* bar = menu_bar(s);
    ASSERT_NE(bar, nullptr);
    const std::string windowed = windowed_page_size(s);
    ASSERT_NE(windowed, "");

    // A real click: the engine lets only a user gesture enter full screen.
    // Nothing is evaluated in the page until the click is over: a script
    // evaluated between press and release ends the page's user activation.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(s.webview())), &x, &y);
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(s.webview()), &view);
    if (!gtk_widget_get_has_window(GTK_WIDGET(s.webview()))) x += view.x, y += view.y;
    run_command("xdotool mousemove " + std::to_string(x + 50) + " " + std::to_string(y + 30) + " click 1");
    pump_for(1s);

    EXPECT_TRUE(wait_until([&] { return *s.eval("changes.join()") == "\"true\""; }))
        << *s.eval("changes.join()") << " after clicks: " << *s.eval("clicks");
    EXPECT_TRUE(wait_until([&] { return page_size(s) == size_text(screen.width, screen.height); })) << page_size(s);
    EXPECT_FALSE(gtk_widget_get_visible(bar));

    ASSERT_TRUE(s.eval("document.exitFullscreen(), true"));
    EXPECT_TRUE(wait_until([&] { return *s.eval("changes.join()") == "\"true,false\""; })) << *s.eval("changes.join()");
    EXPECT_TRUE(wait_until([&] { return page_size(s) == windowed; })) << page_size(s);
    EXPECT_TRUE(gtk_widget_get_visible(bar));
  });
  EXPECT_EQ(status, 0);
}

// Ctrl+M and Ctrl+H are the page's first: a page that handles them keeps the
// window as it is; a page that leaves them lets Minimize and Hide act.
TEST(WithWindowManager, MinimizeAndHideKeysActOnlyWhenThePageLeavesThem) {
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>page</title><script>
    window.keys = [];
    window.keep = true;
    addEventListener('keydown', e => {
      if (!e.ctrlKey || e.key === 'Control') return;
      keys.push(e.key);
      if (keep) e.preventDefault();
    });
  </script>)",
                                 {}});
  ShellUnderTest shell(server.url("/"));
  const int status = run_checks(shell, [](ShellUnderTest& s) {
    ASSERT_TRUE(has_window_manager());
    GtkWindow* window = main_window(s);
    const unsigned long xid = x_window_id(window);
    s.app().shell().native_webview("main")->focus();
    auto iconified = [&] { return (window_state(s) & GDK_WINDOW_STATE_ICONIFIED) != 0; };

    for (const char* key : {"m", "h"}) {
      SCOPED_TRACE(key);
      ASSERT_TRUE(s.eval("(keep = true, keys.length = 0, true)"));
      ASSERT_TRUE(press_keys(xid, std::string("ctrl+") + key));
      ASSERT_TRUE(wait_until([&] { return *s.eval("keys.join()") == "\"" + std::string(key) + "\""; }));
      pump_for(500ms);
      EXPECT_FALSE(iconified());

      ASSERT_TRUE(s.eval("(keep = false, true)"));
      ASSERT_TRUE(press_keys(xid, std::string("ctrl+") + key));
      EXPECT_TRUE(wait_until(iconified));
      EXPECT_EQ(*s.eval("keys.length"), "2");

      gtk_window_present(window);
      ASSERT_TRUE(wait_until([&] { return !iconified(); }));
    }
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
