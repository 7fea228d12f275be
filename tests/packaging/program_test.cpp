// The built program itself, without a display: it fails at start-up with the
// standard failure report, which names the place in the source relative to
// the project root, never a folder of the machine it was built on.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "engine/support/harness.hpp"
#include "packaging/packaging_support.hpp"

namespace kelmora::test {
namespace {

TEST(Program, WithoutADisplayTheFailureNamesTheSourceFromTheProjectRoot) {
  const std::string program = std::string(KELMORA_BINARY_DIR) + "/kelmora";
  // Standard error alone; standard output must stay empty.
  auto [status, err] = run_command("env -u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=tty " + shell_quote(program) +
                                   " 2>&1 >/dev/null");
  auto [out_status, out] =
      run_command("env -u DISPLAY -u WAYLAND_DISPLAY XDG_SESSION_TYPE=tty " + shell_quote(program) + " 2>/dev/null");
  EXPECT_EQ(status, 101) << err;
  EXPECT_EQ(out_status, 101);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(std::regex_match(err, std::regex("thread 'main' failed at src/app/startup\\.cpp:[0-9]+:\n"
                                               "error while running KELMORA: [^\n]*display[^\n]*\n")))
      << err;
  EXPECT_EQ(err.find(KELMORA_SOURCE_DIR), std::string::npos) << err;
}

}  // namespace
}  // namespace kelmora::test
