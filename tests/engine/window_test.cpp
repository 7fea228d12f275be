// The main window on the X server: its size, place, limits and title, the
// window manager's close, and window events that reach only listening pages.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "engine/support/harness.hpp"
#include "engine/support/x11_close.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::test {
namespace {

// The first number after `label` in `text`, if any.
std::optional<long> number_after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

TEST(EngineWindow, MainWindowIsCentredSizedLimitedTitledAndClosesWithZero) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><p>hello</p>", {}});
  ChildProcess child({testhost_path(), server.url("/")});
  const auto id = find_window("KELMORA", child.pid());
  ASSERT_TRUE(id) << child.stderr_text();

  // The screen is 1440 by 900 with no window manager: the work area is the
  // whole screen. The web view is 1180 by 820 and the menu bar above it makes
  // the window taller; the whole window is centred.
  const auto [info_status, info] = run_command("xwininfo -id " + *id);
  ASSERT_EQ(info_status, 0);
  const long height = number_after(info, "Height:").value_or(0);
  const long bar = height - 820;
  EXPECT_GT(bar, 0) << info;
  EXPECT_LT(bar, 100) << info;
  EXPECT_EQ(number_after(info, "Absolute upper-left X:"), 130) << info;
  EXPECT_EQ(number_after(info, "Absolute upper-left Y:"), (900 - height) / 2) << info;
  EXPECT_EQ(number_after(info, "Width:"), 1180) << info;

  // The minimum is the web view's 390 by 640, with the menu bar on top. The
  // window is shown just before its web view is made, so the minimum comes
  // a moment later.
  std::string hints;
  EXPECT_TRUE(wait_until([&] {
    const auto [hints_status, text] = run_command("xprop -id " + *id + " WM_NORMAL_HINTS WM_NAME _NET_WM_NAME");
    hints = text;
    return hints_status == 0 && hints.find("minimum size: 390 by") != std::string::npos;
  })) << hints;
  EXPECT_NE(hints.find("program specified minimum size: 390 by " + std::to_string(640 + bar)), std::string::npos)
      << hints;
  EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
  EXPECT_NE(hints.find("WM_NAME(STRING) = \"KELMORA\""), std::string::npos) << hints;
  EXPECT_NE(hints.find("_NET_WM_NAME(UTF8_STRING) = \"KELMORA\""), std::string::npos) << hints;

  // The window manager's close (what its close button sends).
  ASSERT_TRUE(send_wm_delete(*id));
  EXPECT_EQ(child.wait_exit(), 0) << child.stderr_text();
  EXPECT_EQ(child.stdout_text(), "");
}

// A spy in the page: the shell delivers events by reading the page's listener
// registry, which the page may define itself before any listener exists.
constexpr const char* kRegistrySpy = R"((function () {
  window.__registryReads = [];
  window.__heard = [];
  const registry = Object.create(null);
  Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {
    value: new Proxy(registry, { get(target, key) { window.__registryReads.push(String(key)); return target[key]; } })
  });
  return window.__SHELL_INTERNALS__.transformCallback(e => window.__heard.push(e));
})())";

TEST(EngineWindow, ResizePublishesOnlyToAPageThatListens) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    auto* window = dynamic_cast<platform::gtk::GtkNativeWindow*>(s.app().shell().native_window("main"));
    ASSERT_NE(window, nullptr);
    const auto handler = s.eval(kRegistrySpy);
    ASSERT_TRUE(handler) << handler.error().message;

    // The reported size is the web view's: the window less the menu bar.
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(s.webview()), &view);
    int window_width = 0, window_height = 0;
    gtk_window_get_size(window->widget(), &window_width, &window_height);
    const int bar = window_height - view.height;
    ASSERT_GT(bar, 0);
    EXPECT_EQ(window->inner_size(), (platform::PhysicalSize{1180, 820}));

    // No listener: the window changes size and the page is not touched.
    gtk_window_resize(window->widget(), 900, 700);
    ASSERT_TRUE(wait_until([&] {
      return window->inner_size() == platform::PhysicalSize{900, static_cast<std::uint32_t>(700 - bar)};
    }));
    pump_for(300ms);
    EXPECT_EQ(*s.eval("window.__registryReads"), "[]");

    // With a listener on this window the event arrives, in physical pixels.
    ASSERT_TRUE(s.app().events().listen("main", "shell://resize",
                                        bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"},
                                        static_cast<std::uint32_t>(std::stoul(*handler))));
    gtk_window_resize(window->widget(), 1000, 720);
    ASSERT_TRUE(wait_until([&] { return *s.eval("window.__heard.length") != "0"; }));
    EXPECT_EQ(*s.eval("JSON.stringify(window.__heard.map(e => [e.event, e.payload]))"),
              "\"[[\\\"shell://resize\\\",{\\\"height\\\":" + std::to_string(720 - bar) + ",\\\"width\\\":1000}]]\"");
    // The page gets that size too.
    const std::string page_size = "\"1000x" + std::to_string(720 - bar) + "\"";
    EXPECT_TRUE(wait_until([&] { return *s.eval("innerWidth + 'x' + innerHeight") == page_size; }))
        << *s.eval("innerWidth + 'x' + innerHeight");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
