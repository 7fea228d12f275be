// The running program's window carries the class the desktop entry names in
// StartupWMClass, so the desktop shows the entry's icon and name for it and
// groups its windows. Needs a display (run under xvfb-run).
#include <gtest/gtest.h>

#include <csignal>

#include "config/app_config.hpp"
#include "engine/support/harness.hpp"
#include "packaging/packaging_support.hpp"

namespace kelmora::test {
namespace {

TEST(WindowClass, MatchesTheDesktopEntry) {
  if (!have_program("xprop")) GTEST_SKIP() << "xprop is not installed (Debian package x11-utils)";
  const std::string id(config::kIdentifier);
  auto entry = read_desktop_entry(std::string(KELMORA_BINARY_DIR) + "/packaging/" + id + ".desktop");
  ASSERT_TRUE(entry);
  const std::string wm_class = (*entry)["StartupWMClass"];
  ASSERT_FALSE(wm_class.empty());

  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>KELMORA</title><p>class</p>", {}});
  ChildProcess program({testhost_path(), server.url("/")});
  auto window = find_window("KELMORA", program.pid());
  ASSERT_TRUE(window) << program.stderr_text();

  // WM_CLASS holds the instance name, then the class: both the identifier.
  auto [status, output] = run_command("xprop -id " + *window + " WM_CLASS");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, "WM_CLASS(STRING) = \"" + id + "\", \"" + wm_class + "\"\n");

  program.signal(SIGTERM);
  EXPECT_TRUE(program.wait_exit());
}

}  // namespace
}  // namespace kelmora::test
