// `cmake --install` into a scratch root: exactly the program, its manual
// page, desktop entry, AppStream metadata, icons, copyright file and
// changelog, agreeing with the identity the program itself carries, and
// accepted by the desktop's own validators.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "config/app_config.hpp"
#include "config/icon_mark.hpp"
#include "engine/support/harness.hpp"
#include "packaging/packaging_support.hpp"

namespace kelmora::test {
namespace {

namespace fs = std::filesystem;

// Every test of the suite reads one shared installation: the static members hold its scratch root
// and the exit status and output of the install command. The tests only read the tree, so they may
// run in any order, and a test that changed it would affect those after it.
class InstallTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = std::make_unique<ScratchDir>("kelmora-install");
    // DESTDIR is put in front of the prefix, so a file meant for /usr/bin lands in usr/bin under
    // the scratch root. The result is only stored here; SetUp turns it into a failure.
    auto [status, output] =
        run_command("DESTDIR=" + shell_quote(s_root->path().string()) + " " + shell_quote(KELMORA_CMAKE_COMMAND) +
                    " --install " + shell_quote(KELMORA_BINARY_DIR) + " --prefix /usr 2>&1");
    s_install_status = status;
    s_install_output = output;
  }
  static void TearDownTestSuite() { s_root.reset(); }

  // A fatal failure here keeps the test body from running, so a failed installation shows up in
  // each test as the install log and not as a string of missing files.
  void SetUp() override {
    ASSERT_FALSE(s_root->path().empty());
    ASSERT_EQ(s_install_status, 0) << s_install_output;
  }

  static fs::path installed(const std::string& relative) { return s_root->path() / relative; }
  static fs::path desktop_entry() { return installed("usr/share/applications/" + id() + ".desktop"); }
  static fs::path metainfo() { return installed("usr/share/metainfo/" + id() + ".metainfo.xml"); }
  static std::string id() { return std::string(config::kIdentifier); }

  static inline std::unique_ptr<ScratchDir> s_root;
  // Starts away from 0, so an installation that never ran cannot pass for a successful one.
  static inline int s_install_status = -1;
  static inline std::string s_install_output;
};

TEST_F(InstallTree, HoldsTheProgramEntryMetadataAndIconsAndNothingElse) {
  // Comparing whole sets fails on a missing file and on an extra one alike. Folders are not
  // listed, so an empty one goes unnoticed.
  EXPECT_EQ(files_under(s_root->path()), expected_install_files());
  const auto mode = fs::status(installed("usr/bin/kelmora")).permissions();
  // Tests the single bit that lets users outside the owner and group run the program: mode 0755
  // has it, 0750 does not.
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
  // operator[] adds an empty value for a key the file lacks, so a missing key fails here as a
  // mismatch.
  for (const auto& [key, value] : expected) EXPECT_EQ((*entry)[key], value) << key;
  EXPECT_FALSE((*entry)["Categories"].empty());
  // Exec names a program the package installs, found on PATH by name.
  EXPECT_TRUE(fs::exists(installed("usr/bin/" + (*entry)["Exec"])));

  const std::string xml = read_text(metainfo());
  // The XML is searched as plain text, not parsed: an element must be written exactly like this,
  // without inner spaces or further attributes. The release part stops after the version's closing
  // quote, so other attributes may follow it.
  for (const std::string& part : {"<id>" + id() + "</id>", "<name>" + identity->name + "</name>",
                                  "<summary>" + identity->description + "</summary>",
                                  "<launchable type=\"desktop-id\">" + id() + ".desktop</launchable>",
                                  "<binary>" + identity->programName + "</binary>",
                                  "<release version=\"" + identity->version.to_string() + "\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
}

TEST_F(InstallTree, IconsAreTheMarkDrawnForEachSize) {
  for (std::uint32_t size : kInstalledIconSizes) {
    SCOPED_TRACE(size);
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    std::string error;
    auto png = read_png(installed("usr/share/icons/hicolor/" + folder + "/apps/" + id() + ".png"), error);
    ASSERT_TRUE(png) << error;
    EXPECT_EQ(png->width, size);
    EXPECT_EQ(png->height, size);
    // read_png fills the pixels only for 8-bit RGBA. Stopping here reports the wrong format
    // itself, not a puzzling mismatch against an empty vector.
    ASSERT_EQ(png->bit_depth, 8);
    ASSERT_EQ(png->colour_type, 6);  // RGBA, like the window icon
    // Drawn for this size, not scaled from another one.
    EXPECT_TRUE(png->rgba == config::render_mark(size));
  }
  // The window icon is the same drawing at its size.
  const config::Icon window_icon = config::default_window_icon();
  // The three-iterator form takes its length from the window icon alone, so the rendered mark must
  // hold at least window_icon.size values.
  EXPECT_TRUE(std::equal(window_icon.rgba, window_icon.rgba + window_icon.size, config::render_mark(32).begin()));

  // The scalable icon: the exact shapes, 32 units square.
  const std::string svg = read_text(installed("usr/share/icons/hicolor/scalable/apps/" + id() + ".svg"));
  EXPECT_EQ(svg, config::mark_svg());
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u) << svg;
  EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos) << svg;
  // An SVG reader draws it as the PNG of the same size, give or take the
  // edges' anti-aliasing.
  const std::string source = installed("usr/share/icons/hicolor/scalable/apps/" + id() + ".svg").string();
  GError* error = nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file_at_size(source.c_str(), 32, 32, &error);
  // The checks above have already counted when the drawing is skipped. The message is copied
  // before its GError is freed, because GTEST_SKIP leaves the test at once.
  if (!drawn) {
    const std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    GTEST_SKIP() << "no SVG reader for GdkPixbuf (Debian package librsvg2-common): " << message;
  }
  // The loop below relies on 32 pixels a row and four channels; an image without alpha would shift
  // every value after the first pixel.
  ASSERT_EQ(gdk_pixbuf_get_width(drawn), 32);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(drawn), 4);
  const std::vector<std::uint8_t> expected = config::render_mark(32);
  const guchar* pixels = gdk_pixbuf_read_pixels(drawn);
  // GdkPixbuf may pad its rows, so a row starts at y * stride here, while the rendered mark is
  // packed at 32 * 4 = 128 bytes a row.
  const int stride = gdk_pixbuf_get_rowstride(drawn);
  // Counts single channel values, not pixels, that differ by more than 0x30 = 48: 200 against 152
  // still passes, 200 against 151 counts.
  std::size_t far = 0;
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 0; x < 32; ++x)
      for (std::size_t c = 0; c < 4; ++c)
        if (std::abs(int{pixels[y * stride + x * 4 + c]} - int{expected[(y * 32 + x) * 4 + c]}) > 0x30) ++far;
  g_object_unref(drawn);
  // Integer division gives 4096 / 50 = 81, so at most 80 values, about 2 percent, may be far off.
  EXPECT_LT(far, std::size_t{32 * 32 * 4 / 50}) << "values far from the 32 pixel icon";
}

TEST_F(InstallTree, ManualPageCopyrightAndChangelogAreInPlace) {
  const fs::path page = installed("usr/share/man/man1/kelmora.1.gz");
  // Compressed with gzip at its best and without a time stamp.
  auto [test_status, test_output] = run_command("gzip -t " + shell_quote(page.string()) + " 2>&1");
  EXPECT_EQ(test_status, 0) << test_output;
  const std::string header = read_text(page).substr(0, 8);
  // A missing file reads as an empty string, and substr(4, 4) would throw on fewer than 4 bytes.
  ASSERT_EQ(header.size(), 8u);
  // Bytes 4 to 7 of a gzip header hold the modification time. The count constructor is needed
  // since a literal of zero bytes would end at the first one.
  EXPECT_EQ(header.substr(4, 4), std::string(4, '\0'));  // no modification time
  if (have_program("man")) {
    // The order of the redirections matters: standard error goes to the captured output first,
    // then the page itself is discarded, which leaves just the warnings. The run below keeps the
    // page and drops the warnings.
    auto [status, warnings] =
        run_command("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + shell_quote(page.string()) + " 2>&1 >/dev/null");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
    auto [shown_status, shown] = run_command("MANWIDTH=80 man -l " + shell_quote(page.string()) + " 2>/dev/null");
    EXPECT_EQ(shown_status, 0);
    // What it does, its options, exit statuses, environment and files.
    for (const char* part : {"kelmora - desktop shell for the Drevanta web application", "OPTIONS", "EXIT STATUS",
                             "101", "ENVIRONMENT", "XDG_DATA_HOME", "com.drevanta.kelmora"})
      EXPECT_NE(shown.find(part), std::string::npos) << part;
  }
  const std::string copyright = read_text(installed("usr/share/doc/kelmora/copyright"));
  // The newline is part of the prefix, so the format line must be the whole first line.
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  auto [log_status, log] =
      run_command("gzip -dc " + shell_quote(installed("usr/share/doc/kelmora/changelog.gz").string()));
  EXPECT_EQ(log_status, 0);
  auto identity = config::build_package_identity();
  ASSERT_TRUE(identity);
  // A Debian changelog starts with its newest entry, so that entry must be for the version the
  // program reports.
  EXPECT_EQ(log.rfind("kelmora (" + identity->version.to_string() + ") ", 0), 0u) << log;
}

TEST_F(InstallTree, DesktopFileValidateAcceptsTheEntry) {
  if (!have_program("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed (Debian package desktop-file-utils)";
  auto [status, output] = run_command("desktop-file-validate " + shell_quote(desktop_entry().string()) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  // The exit status alone would not do: the validator also returns 0 when it merely prints hints.
  EXPECT_EQ(output, "");  // not even a hint
}

TEST_F(InstallTree, AppstreamcliAcceptsTheMetadata) {
  if (!have_program("appstreamcli")) GTEST_SKIP() << "appstreamcli is not installed (Debian package appstream)";
  // With --no-net the validator does not look up the metadata's web addresses, so the result does
  // not depend on a connection. Only the status decides; the output is shown on failure.
  auto [status, output] = run_command("appstreamcli validate --no-net " + shell_quote(metainfo().string()) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

}  // namespace
}  // namespace kelmora::test
