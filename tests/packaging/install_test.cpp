// `cmake --install` into a scratch root: exactly the program, its desktop
// entry, its AppStream metadata and its icons, agreeing with the identity the
// program itself carries, and accepted by the desktop's own validators.
#include <gtest/gtest.h>

#include <memory>

#include "config/app_config.hpp"
#include "engine/support/harness.hpp"
#include "packaging/packaging_support.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<ScratchDir>("kelmora-install");
    auto [status, output] =
        run_command("DESTDIR=" + shell_quote(s_root->path().string()) + " " + shell_quote(KELMORA_CMAKE_COMMAND) +
                    " --install " + shell_quote(KELMORA_BINARY_DIR) + " --prefix /usr 2>&1");
    s_install_status = status;
    s_install_output = output;
  }
  static void TearDownTestSuite() { s_root.reset(); }

  void SetUp() override {
    ASSERT_FALSE(s_root->path().empty());
    ASSERT_EQ(s_install_status, 0) << s_install_output;
  }

  static fs::path installed(const std::string& relative) { return s_root->path() / relative; }
  static fs::path desktop_entry() { return installed("usr/share/applications/" + id() + ".desktop"); }
  static fs::path metainfo() { return installed("usr/share/metainfo/" + id() + ".metainfo.xml"); }
  static std::string id() { return std::string(config::kIdentifier); }

  static inline std::unique_ptr<ScratchDir> s_root;
  static inline int s_install_status = -1;
  static inline std::string s_install_output;
};

TEST_F(InstallTree, HoldsTheProgramEntryMetadataAndIconsAndNothingElse) {
  EXPECT_EQ(files_under(s_root->path()), expected_install_files());
  const auto mode = fs::status(installed("usr/bin/kelmora")).permissions();
  EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstallTree, DesktopEntryAndMetadataCarryTheProgramsIdentity) {
  auto identity = config::build_package_identity();
  ASSERT_TRUE(identity);
  auto entry = read_desktop_entry(desktop_entry());
  ASSERT_TRUE(entry);
  const std::pair<const char*, std::string> expected[] = {
      {"Type", "Application"},         {"Name", identity->name}, {"Comment", identity->description},
      {"Exec", identity->programName}, {"Icon", id()},           {"StartupWMClass", id()},
      {"StartupNotify", "true"},       {"Terminal", "false"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ((*entry)[key], value) << key;
  EXPECT_FALSE((*entry)["Categories"].empty());
  // Exec names a program the package installs, found on PATH by name.
  EXPECT_TRUE(fs::exists(installed("usr/bin/" + (*entry)["Exec"])));

  const std::string xml = read_text(metainfo());
  for (const std::string& part : {"<id>" + id() + "</id>", "<name>" + identity->name + "</name>",
                                  "<summary>" + identity->description + "</summary>",
                                  "<launchable type=\"desktop-id\">" + id() + ".desktop</launchable>",
                                  "<binary>" + identity->programName + "</binary>",
                                  "<release version=\"" + identity->version.to_string() + "\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
}

TEST_F(InstallTree, IconsAreTheWindowIconScaledToEachSize) {
  const config::Icon mark = config::default_window_icon();
  ASSERT_EQ(mark.width, 32u);
  for (std::uint32_t size : kInstalledIconSizes) {
    SCOPED_TRACE(size);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    std::string error;
    auto png = read_png(installed("usr/share/icons/hicolor/" + folder + "/apps/" + id() + ".png"), error);
    ASSERT_TRUE(png) << error;
    EXPECT_EQ(png->width, size);
    EXPECT_EQ(png->height, size);
    ASSERT_EQ(png->bit_depth, 8);
    ASSERT_EQ(png->colour_type, 6);  // RGBA, like the window icon
    ASSERT_EQ(png->rgba.size(), std::size_t{size} * size * 4);
    std::size_t mismatches = 0, grey = 0;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::uint8_t* pixel = &png->rgba[(std::size_t{y} * size + x) * 4];
        const std::uint8_t* cell = mark.rgba + (std::size_t{y * 32 / size} * 32 + x * 32 / size) * 4;
        if (!std::equal(pixel, pixel + 4, cell)) ++mismatches;
        if (pixel[0] != 0) ++grey;
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // The mark is grey on black: both must be present in quantity.
    EXPECT_GT(grey, std::size_t{size} * size / 10);
    EXPECT_LT(grey, std::size_t{size} * size / 2);
  }
}

TEST_F(InstallTree, DesktopFileValidateAcceptsTheEntry) {
  if (!have_program("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
  auto [status, output] = run_command("desktop-file-validate " + shell_quote(desktop_entry().string()) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");  // not even a hint
}

TEST_F(InstallTree, AppstreamcliAcceptsTheMetadata) {
  if (!have_program("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
  auto [status, output] = run_command("appstreamcli validate --no-net " + shell_quote(metainfo().string()) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace kelmora::test
