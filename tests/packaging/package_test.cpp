// `cpack -G DEB` from the build folder: the package unpacks to the same tree
// an installation makes, names the shared libraries the program needs, ships
// a stripped and hardened program, and lintian accepts it.
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "engine/support/harness.hpp"
#include "packaging/packaging_support.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

std::string control_field(const fs::path& deb, const std::string& field) {
  auto [status, output] = run_command("dpkg-deb -f " + shell_quote(deb.string()) + " " + field + " 2>/dev/null");
  if (status != 0) return {};
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

TEST(DebianPackage, UnpacksToTheInstallTreeAndDependsOnTheEngine) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"}) {
    if (!have_program(tool)) GTEST_SKIP() << tool << " is not installed (Debian package dpkg-dev)";
  }
  ScratchDir out("kelmora-cpack");
  ASSERT_FALSE(out.path().empty());
  auto [status, log] =
      run_command("cd " + shell_quote(KELMORA_BINARY_DIR) + " && " + shell_quote(KELMORA_CPACK_COMMAND) +
                  " -G DEB -B " + shell_quote(out.path().string()) + " 2>&1");
  ASSERT_EQ(status, 0) << log;

  fs::path deb;
  for (const auto& item : fs::directory_iterator(out.path())) {
    if (item.path().extension() == ".deb") deb = item.path();
  }
  ASSERT_FALSE(deb.empty()) << log;

  auto identity = config::build_package_identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(control_field(deb, "Package"), identity->programName);
  EXPECT_EQ(control_field(deb, "Version"), identity->version.to_string());
  EXPECT_EQ(control_field(deb, "Section"), "web");
  EXPECT_NE(control_field(deb, "Maintainer").find('<'), std::string::npos);
  // The synopsis reads after the package's name, so it does not repeat it.
  const std::string description = control_field(deb, "Description");
  EXPECT_EQ(description.substr(0, description.find('\n')), "desktop shell for the Drevanta web application");
  EXPECT_EQ(control_field(deb, "Homepage"), "https://drevanta.com/kelmora/");
  const std::string depends = control_field(deb, "Depends");
  for (const char* library : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from: " << depends;
  }
  EXPECT_EQ(control_field(deb, "Recommends"), "hunspell-en-us | hunspell-dictionary");

  const fs::path root = out.path() / "root";
  auto [unpacked, unpack_log] =
      run_command("dpkg-deb -x " + shell_quote(deb.string()) + " " + shell_quote(root.string()) + " 2>&1");
  ASSERT_EQ(unpacked, 0) << unpack_log;
  EXPECT_EQ(files_under(root), expected_install_files());
  // Stripped: the shipped program carries no debug sections and no build
  // notes.
  auto [sections_status, sections] =
      run_command("readelf -S " + shell_quote((root / "usr/bin/kelmora").string()) + " 2>&1");
  EXPECT_EQ(sections_status, 0);
  EXPECT_EQ(sections.find(".debug_info"), std::string::npos);
  EXPECT_EQ(sections.find(".comment"), std::string::npos);
  // Hardened: every symbol bound at start, the relocations read-only after.
  auto [dynamic_status, dynamic] =
      run_command("readelf -d -l " + shell_quote((root / "usr/bin/kelmora").string()) + " 2>&1");
  EXPECT_EQ(dynamic_status, 0);
  EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("GNU_RELRO"), std::string::npos) << dynamic;

  // What a Debian maintainer checks: no error and no warning from lintian.
  if (!have_program("lintian")) GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
  auto [lint_status, lint] =
      run_command("lintian --pedantic --display-info --fail-on error,warning " + shell_quote(deb.string()) + " 2>&1");
  EXPECT_EQ(lint_status, 0) << lint;
  for (const char* level : {"\nE: ", "\nW: "}) EXPECT_EQ(("\n" + lint).find(level), std::string::npos) << lint;
}

}  // namespace
}  // namespace kelmora::test
