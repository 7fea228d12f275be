/*
 * Checks the compiled-in application settings, the package identity, the drawn icons and the
 * semantic version type against fixed expected values. The settings tests go through
 * compiled_config, which builds a new AppConfig on each call, while the start URL tests hand their
 * own text to build_app_config and look at the window URL or the failure that results. The icon
 * tests read raw RGBA bytes, both from the shared pixel buffers and from render_mark at several
 * sizes. The tests pass nothing to one another, so a deliberate change to a setting only needs its
 * expected value changed here too.
 */
#include "config/app_config.hpp"
#include "config/icon_mark.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <set>
#include <string>
#include <vector>

namespace kelmora::config {
namespace {

// Reports a failed build with EXPECT because the ASSERT macros only work in functions that return
// void. The move hands the record out of the local result, where returning the plain dereference
// would copy it.
AppConfig compiled_config() {
  auto config = build_app_config();
  EXPECT_TRUE(config.ok()) << config.error().debug();
  return std::move(*config);
}

TEST(AppConfigTest, TopLevelIdentityAndSections) {
  const AppConfig config = compiled_config();

  EXPECT_EQ(config.productName, "KELMORA");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.drevanta.kelmora");
  EXPECT_FALSE(config.schema);
  EXPECT_FALSE(config.mainProgramName);
  EXPECT_TRUE(config.plugins.empty());

  // Other tests take the main window with windows.front(), which is undefined on an empty vector,
  // so they rely on this count.
  ASSERT_EQ(config.app.windows.size(), 1u);
  EXPECT_FALSE(config.app.trayIcon);
  EXPECT_FALSE(config.app.directoriesOverride);
  EXPECT_FALSE(config.app.macosPrivateApi);
  EXPECT_FALSE(config.app.withGlobalApi);
  EXPECT_FALSE(config.app.linuxAppId);

  EXPECT_EQ(config.build.contentSource.kind, ContentSource::Kind::Directory);
  EXPECT_EQ(config.build.contentSource.url_or_directory, "../web");
  EXPECT_FALSE(config.build.devServerUrl);

  EXPECT_EQ(config.bundle.icon,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  // The About panel reads these two; unset means it shows neither.
  EXPECT_FALSE(config.bundle.publisher);
  EXPECT_FALSE(config.bundle.copyright);
  EXPECT_EQ(config.bundle.macosMinimumSystemVersion, "10.13");
  EXPECT_EQ(config.bundle.iosMinimumSystemVersion, "15.0");
}

TEST(AppConfigTest, SecurityGrantsNothingAndAddsNoPolicy) {
  // Held by value: the AppConfig it comes from is a temporary that ends with this statement, so a
  // reference would dangle.
  const SecuritySettings security = compiled_config().app.security;

  EXPECT_EQ(security.pattern.kind, Pattern::Kind::Brownfield);
  // An empty capability list is what leaves the grant table empty.
  EXPECT_TRUE(security.capabilities.empty());
  EXPECT_FALSE(security.csp);
  EXPECT_FALSE(security.devCsp);
  EXPECT_FALSE(security.headers);
  EXPECT_FALSE(security.freezePrototype);
  // std::get throws when the variant holds another alternative, so the type is settled before the
  // value is read.
  ASSERT_TRUE(std::holds_alternative<bool>(security.disableCspModification));
  EXPECT_FALSE(std::get<bool>(security.disableCspModification));
  EXPECT_FALSE(security.assetProtocol.enable);
  EXPECT_TRUE(security.assetProtocol.scope.allow.empty());
  EXPECT_TRUE(security.assetProtocol.scope.deny.empty());
}

TEST(AppConfigTest, MainWindowDiffersFromTheDefaultsOnlyInItsOwnValues) {
  // front() refers into a temporary config, so the window has to be copied out here.
  const WindowDescription main = compiled_config().app.windows.front();

  // The label is not among the values reset below, so the final comparison also requires "main" to
  // be the default label.
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, (WebviewUrl{WebviewUrl::Kind::External, "https://drevanta.com/kelmora/"}));
  EXPECT_EQ(main.title, "KELMORA");
  EXPECT_EQ(main.width, 1180);
  EXPECT_EQ(main.height, 820);
  EXPECT_EQ(main.minWidth, 390);
  EXPECT_EQ(main.minHeight, 640);
  EXPECT_FALSE(main.maxWidth);
  EXPECT_FALSE(main.maxHeight);
  EXPECT_TRUE(main.center);

  // Put the seven values back to their defaults: what remains must be a
  // default window in every other key (create, resizable, decorations ...).
  const WindowDescription defaults;
  // A second copy is changed, because the untouched one is still needed for the inequality checks
  // at the end.
  WindowDescription rest = main;
  rest.url = defaults.url;
  rest.title = defaults.title;
  rest.width = defaults.width;
  rest.height = defaults.height;
  rest.minWidth = defaults.minWidth;
  rest.minHeight = defaults.minHeight;
  rest.center = defaults.center;
  // Giving the main window a further value of its own fails here until that value is reset above
  // as well.
  EXPECT_EQ(rest, defaults);
  // And each of the seven does differ from its default.
  EXPECT_NE(main.url, defaults.url);
  EXPECT_NE(main.title, defaults.title);
  EXPECT_NE(main.width, defaults.width);
  EXPECT_NE(main.height, defaults.height);
  EXPECT_NE(main.minWidth, defaults.minWidth);
  EXPECT_NE(main.minHeight, defaults.minHeight);
  EXPECT_NE(main.center, defaults.center);
}

TEST(AppConfigTest, StartUrlKeepsItsTrailingSlash) {
  // The slash decides how relative links resolve: "style.css" against "/a/" gives "/a/style.css",
  // but against "/a" it gives "/style.css".
  EXPECT_EQ(compiled_start_url(), "https://drevanta.com/kelmora/");
  EXPECT_EQ(compiled_config().app.windows.front().url.value, "https://drevanta.com/kelmora/");
}

TEST(AppConfigTest, StartUrlIsReadAsAnAbsoluteUrl) {
  struct Case {
    const char* text;
    WebviewUrl::Kind kind;
    const char* href;
  };
  // http and https give External and another scheme gives CustomProtocol. The second row shows
  // that the stored text is the serialized URL, with scheme and host in lower case, not the input
  // as typed.
  const Case cases[] = {
      {"http://127.0.0.1:8080/app/", WebviewUrl::Kind::External, "http://127.0.0.1:8080/app/"},
      {"HTTPS://Drevanta.com/kelmora/", WebviewUrl::Kind::External, "https://drevanta.com/kelmora/"},
      {"shell://localhost/", WebviewUrl::Kind::CustomProtocol, "shell://localhost/"},
  };
  for (const auto& c : cases) {
    auto config = build_app_config(c.text);
    ASSERT_TRUE(config.ok()) << c.text << ": " << config.error().debug();
    // The given text ends up as the URL of the first window, which is where it is read back.
    EXPECT_EQ(config->app.windows.front().url, (WebviewUrl{c.kind, c.href})) << c.text;
  }
}

TEST(AppConfigTest, BadStartUrlFailsTheBuild) {
  // Not absolute (no base is used), or not a URL at all.
  for (const char* text : {"", "kelmora/", "/kelmora/", "https://", "https://exa mple.com/", "http://[::1/"}) {
    auto config = build_app_config(text);
    // The quotes keep an empty or space-holding text visible in the failure message.
    EXPECT_FALSE(config.ok()) << '"' << text << '"';
  }
}

TEST(PackageIdentityTest, NamesAndVersion) {
  auto identity = build_package_identity();
  ASSERT_TRUE(identity.ok()) << identity.error().debug();
  EXPECT_EQ(identity->name, "KELMORA");
  // The product name is present in both the identity and the config, and the two have to agree.
  EXPECT_EQ(identity->name, compiled_config().productName);
  EXPECT_EQ(identity->programName, "kelmora");
  EXPECT_EQ(identity->authors, "Drevanta");
  EXPECT_EQ(identity->description, "KELMORA desktop shell for Drevanta");

  const SemVer& v = identity->version;
  EXPECT_EQ(v.major, 0u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 0u);
  // An empty pre-release part is what makes this version a release; the comparison at the end of
  // the test relies on it.
  EXPECT_TRUE(v.pre.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(v.to_string(), "0.1.0");
  // A release, so it ranks above its own pre-releases.
  EXPECT_GT(v, *SemVer::parse("0.1.0-rc.1"));
}

TEST(DefaultWindowIconTest, OpaqueGreyOnBlackThirtyTwoSquareReferencedInPlace) {
  const Icon icon = default_window_icon();
  ASSERT_NE(icon.rgba, nullptr);
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.size, 4096u);
  // The same pixels every time, drawn once: never a copy.
  EXPECT_EQ(default_window_icon().rgba, icon.rgba);

  std::set<std::uint8_t> levels;
  std::size_t black = 0;
  // Steps one pixel at a time, with i on the red byte, so i / 4 in the messages is the pixel
  // number.
  for (std::size_t i = 0; i < icon.size; i += 4) {
    const std::uint8_t r = icon.rgba[i], g = icon.rgba[i + 1], b = icon.rgba[i + 2], a = icon.rgba[i + 3];
    // ASSERT ends the test at the first bad pixel instead of reporting up to 1024 of them.
    ASSERT_EQ(a, 0xff) << "pixel " << i / 4;
    ASSERT_TRUE(r == g && g == b) << "pixel " << i / 4 << " is not grey";
    levels.insert(r);
    if (r == 0) ++black;
  }
  // Black ground and at least one grey shape; the ground is the larger part.
  ASSERT_GE(levels.size(), 2u);
  // The set is sorted, so its first element is the darkest level found.
  EXPECT_EQ(*levels.begin(), 0);
  EXPECT_GT(black, 1024u / 2);
}

// The mark drawn at each size: opaque grey on black, the letter's upright on
// whole pixels (sharp at the small sizes too), grey a fair share of it.
TEST(MarkTest, DrawnForEachSizeWithTheUprightOnWholePixels) {
  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> rgba = render_mark(size);
    // Guards the indexing below, which trusts the buffer to hold size * size pixels.
    ASSERT_EQ(rgba.size(), std::size_t{size} * size * 4);
    // Reads the red byte only, which stands for the pixel once the loop below has shown the
    // channels equal. At size 16, (3, 2) is byte (2 * 16 + 3) * 4 = 140.
    const auto level = [&](std::uint32_t x, std::uint32_t y) { return rgba[(std::size_t{y} * size + x) * 4]; };
    std::size_t grey = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      ASSERT_EQ(rgba[i + 3], 0xff) << "pixel " << i / 4;
      ASSERT_TRUE(rgba[i] == rgba[i + 1] && rgba[i + 1] == rgba[i + 2]) << "pixel " << i / 4;
      ASSERT_LE(rgba[i], kMarkGrey);
      // Sums levels instead of counting pixels, so a half-covered edge pixel adds about half of
      // kMarkGrey.
      grey += rgba[i];
    }
    // Covered area: a tenth to a half of the square.
    EXPECT_GT(grey, std::size_t{size} * size * kMarkGrey / 10);
    // A square filled with full grey would sum to size * size * kMarkGrey. At size 16 the mark
    // must therefore be worth between about 25 and 128 full grey pixels.
    EXPECT_LT(grey, std::size_t{size} * size * kMarkGrey / 2);
    // The corners are the ground.
    EXPECT_EQ(level(0, 0), kMarkBlack);
    EXPECT_EQ(level(size - 1, size - 1), kMarkBlack);
    // A row just below the upright's top: full grey across the upright, the
    // ground on both sides of it, and nothing in between.
    const MarkShapes shapes = mark_shapes(size, true);
    const auto left = static_cast<std::uint32_t>(shapes.bar_left), right = static_cast<std::uint32_t>(shapes.bar_right);
    // The top edge may fall inside a pixel row, so the next row is used: a top of 3.4 gives row 4,
    // which lies wholly below the edge.
    const auto row = static_cast<std::uint32_t>(shapes.bar_top) + 1;
    // The casts above drop any fraction, so equality holds only for an edge on a whole pixel; 5.5
    // would become 5 and fail.
    EXPECT_EQ(shapes.bar_left, left);
    EXPECT_EQ(shapes.bar_right, right);
    EXPECT_GE(right - left, 1u);
    // right is the first column past the upright, so the loop excludes it and it is expected to be
    // black below.
    for (std::uint32_t x = left; x < right; ++x) EXPECT_EQ(level(x, row), kMarkGrey) << "x " << x;
    EXPECT_EQ(level(left - 1, row), kMarkBlack);
    EXPECT_EQ(level(right, row), kMarkBlack);
  }
}

TEST(MarkTest, AboutLogoIsTheMarkDrawnAtItsSizeOnce) {
  const Icon logo = about_logo();
  ASSERT_NE(logo.rgba, nullptr);
  EXPECT_EQ(logo.width, kAboutLogoSize);
  EXPECT_EQ(logo.height, kAboutLogoSize);
  EXPECT_EQ(about_logo().rgba, logo.rgba);
  const std::vector<std::uint8_t> drawn = render_mark(kAboutLogoSize);
  // std::equal with three iterators reads drawn.size() bytes from logo.rgba, so the sizes must
  // match first.
  ASSERT_EQ(logo.size, drawn.size());
  EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), logo.rgba));
}

// Semantic versions.

TEST(SemVerTest, ParsesValidVersions) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // Only the first hyphen starts the pre-release part and the plus sign ends it, so "rc-1.0a"
  // keeps its inner hyphen. Leading zeros are fine in build metadata such as "001". The last row
  // is the largest 64-bit value, 2^64 - 1.
  const Case cases[] = {
      {"0.1.0", 0, 1, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-rc-1.0a+001.x-y", 1, 2, 3, "rc-1.0a", "001.x-y"},
      {"1.0.0-0", 1, 0, 0, "0", ""},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().debug();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // Writing the version out again must give the input text, with both optional parts in place.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVerTest, RejectsInvalidVersions) {
  // The last text is 2^64, one more than the largest number accepted. "1.2.3-01" fails because a
  // numeric pre-release identifier may not have a leading zero.
  for (const char* text : {"",           "1",      "1.2",      "1.2.3.4",    "01.2.3",
                           "1.02.3",     "1.2.03", "v1.2.3",   " 1.2.3",     "1.2.3 ",
                           "1.2.3-",     "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
                           "1.2.3+b..1", "1..3",   "-1.2.3",   "1.2.x",      "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text).ok()) << '"' << text << '"';
  }
}

TEST(SemVerTest, PrecedenceFollowsTheRulesForPreReleases) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.9.0",         "1.10.0",           "2.0.0"};
  std::vector<SemVer> versions;
  for (const char* text : ascending) versions.push_back(*SemVer::parse(text));
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // Every pair is compared in both directions, so i < j also demands false for the reverse
      // order and for a version against itself. "beta.2" before "beta.11" and "1.9.0" before
      // "1.10.0" would fail if numbers were compared as text.
      EXPECT_EQ(versions[i] < versions[j], i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(versions[i] == versions[j], i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Numeric identifiers rank below alphanumeric ones and compare as numbers.
  EXPECT_LT(*SemVer::parse("1.0.0-2"), *SemVer::parse("1.0.0-10"));
  EXPECT_LT(*SemVer::parse("1.0.0-99"), *SemVer::parse("1.0.0-a"));
  // Build metadata has no part in precedence.
  EXPECT_TRUE(std::is_eq(*SemVer::parse("1.0.0+a") <=> *SemVer::parse("1.0.0+b")));
}

}  // namespace
}  // namespace kelmora::config
