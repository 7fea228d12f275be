// `cpack -G DEB` from the build folder: the package unpacks to the same tree
// an installation makes and names the shared libraries the program needs.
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
  EXPECT_EQ(control_field(deb, "Description").substr(0, identity->description.size()), identity->description);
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
  // Stripped: the shipped program carries no debug sections.
  auto [sections_status, sections] =
      run_command("readelf -S " + shell_quote((root / "usr/bin/kelmora").string()) + " 2>&1");
  EXPECT_EQ(sections_status, 0);
  EXPECT_EQ(sections.find(".debug_info"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::test
