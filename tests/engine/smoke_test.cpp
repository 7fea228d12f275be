// The program comes up on a page, gives it the bridge and ends with status 0
// when its window closes.
#include <gtest/gtest.h>

#include "engine/support/harness.hpp"

namespace kelmora::test {
namespace {

TEST(EngineSmoke, PageLoadsWithBridgeAndClosingEndsWithZero) {
  LoopbackServer server;
  server.route("/", HttpResponse{200, "text/html", "<!doctype html><title>page</title><p>hello</p>", {}});
  ShellUnderTest shell(server.url("/"));
  const int status = shell.run([](ShellUnderTest& s) {
    EXPECT_EQ(*s.eval("typeof window.__SHELL_INTERNALS__"), "\"object\"");
    EXPECT_EQ(*s.eval("window.isShell"), "true");
    s.close_main();
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace kelmora::test
