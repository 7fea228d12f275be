// The program on Wayland (a headless compositor of its own): the minimum size
// the compositor is told leaves the web view its 390 by 640, whatever the
// window draws around it (title bar, menu bar).
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "engine/support/harness.hpp"

namespace kelmora::test {
namespace {

// The last "NAME(A, B, ...)" request of the client's protocol log, as its
// numbers.
std::vector<long> last_request(const std::string& log, const std::string& name) {
  std::vector<long> numbers;
  const std::regex call(name + R"(\(([-0-9, ]*)\))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), call); it != std::sregex_iterator(); ++it) {
    numbers.clear();
    const std::string args = (*it)[1];
    const std::regex number(R"(-?[0-9]+)");
    for (auto n = std::sregex_iterator(args.begin(), args.end(), number); n != std::sregex_iterator(); ++n)
      numbers.push_back(std::stol(n->str()));
  }
  return numbers;
}

TEST(Wayland, MinimumSizeLeavesTheContentItsMinimum) {
  if (!g_file_test("/usr/bin/weston", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "weston is not installed";
  gchar* runtime = g_dir_make_tmp("kelmora-wayland-XXXXXX", nullptr);
  ASSERT_NE(runtime, nullptr);
  const std::string runtime_dir = runtime;
  g_free(runtime);
  g_chmod(runtime_dir.c_str(), 0700);
  const std::string socket = "kelmora-test";

  ChildProcess compositor({"/usr/bin/weston", "--backend=headless-backend.so", "--socket=" + socket, "--width=1440",
                           "--height=900", "--idle-time=0"},
                          {"XDG_RUNTIME_DIR=" + runtime_dir});
  ASSERT_TRUE(wait_until([&] { return g_file_test((runtime_dir + "/" + socket).c_str(), G_FILE_TEST_EXISTS); }))
      << compositor.stderr_text();

  // The page tells the server the size it got.
  LoopbackServer server;
  server.route("/", HttpResponse{200,
                                 "text/html",
                                 R"(<!doctype html><title>page</title><script>
    addEventListener('load', () => fetch('/size?' + innerWidth + 'x' + innerHeight));
  </script>)",
                                 {}});
  server.route("/size", HttpResponse{200, "text/plain", "", {}});
  ChildProcess program(
      {testhost_path(), server.url("/")},
      {"XDG_RUNTIME_DIR=" + runtime_dir, "WAYLAND_DISPLAY=" + socket, "GDK_BACKEND=wayland", "WAYLAND_DEBUG=client"});
  std::string log;
  auto page_size = [&]() -> std::string {
    for (const auto& request : server.requests())
      if (request.path == "/size") return request.query;
    return "";
  };
  ASSERT_TRUE(wait_until(
      [&] {
        log += program.stderr_text();
        return !page_size().empty() && !last_request(log, "set_min_size").empty() &&
               !last_request(log, "set_window_geometry").empty();
      },
      30s))
      << log.substr(0, 4000);
  pump_for(500ms);
  log += program.stderr_text();

  // What the window draws besides the web view is the window's geometry less
  // the page's size; the minimum is the content's minimum plus exactly that.
  int page_width = 0, page_height = 0;
  ASSERT_EQ(std::sscanf(page_size().c_str(), "%dx%d", &page_width, &page_height), 2) << page_size();
  EXPECT_EQ(page_width, 1180);
  EXPECT_EQ(page_height, 820);
  const auto geometry = last_request(log, "set_window_geometry");  // x, y, width, height
  const auto minimum = last_request(log, "set_min_size");          // width, height
  ASSERT_EQ(geometry.size(), 4u);
  ASSERT_EQ(minimum.size(), 2u);
  EXPECT_EQ(minimum[0] - (geometry[2] - page_width), 390);
  EXPECT_EQ(minimum[1] - (geometry[3] - page_height), 640);

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  compositor.signal(SIGTERM);
  compositor.wait_exit();
  g_rmdir(runtime_dir.c_str());
}

}  // namespace
}  // namespace kelmora::test
