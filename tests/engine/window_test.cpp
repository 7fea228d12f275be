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
  // whole screen, so the shell centres the window at (130, 40).
  const auto [info_status, info] = run_command("xwininfo -id " + *id);
  ASSERT_EQ(info_status, 0);
  EXPECT_EQ(number_after(info, "Absolute upper-left X:"), 130) << info;
  EXPECT_EQ(number_after(info, "Absolute upper-left Y:"), 40) << info;
  EXPECT_EQ(number_after(info, "Width:"), 1180) << info;
  EXPECT_EQ(number_after(info, "Height:"), 820) << info;

  const auto [hints_status, hints] = run_command("xprop -id " + *id + " WM_NORMAL_HINTS WM_NAME _NET_WM_NAME");
  ASSERT_EQ(hints_status, 0);
  EXPECT_NE(hints.find("program specified minimum size: 390 by 640"), std::string::npos) << hints;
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

    // No listener: the window changes size and the page is not touched.
    gtk_window_resize(window->widget(), 900, 700);
    ASSERT_TRUE(wait_until([&] { return window->inner_size() == platform::PhysicalSize{900, 700}; }));
    pump_for(300ms);
    EXPECT_EQ(*s.eval("window.__registryReads"), "[]");

    // With a listener on this window the event arrives, in physical pixels.
    ASSERT_TRUE(s.app().events().listen("main", "shell://resize",
                                        bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"},
                                        static_cast<std::uint32_t>(std::stoul(*handler))));
    gtk_window_resize(window->widget(), 1000, 720);
    ASSERT_TRUE(wait_until([&] { return *s.eval("window.__heard.length") != "0"; }));
    EXPECT_EQ(*s.eval("JSON.stringify(window.__heard.map(e => [e.event, e.payload]))"),
              "\"[[\\\"shell://resize\\\",{\\\"height\\\":720,\\\"width\\\":1000}]]\"");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
