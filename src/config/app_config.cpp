#include "config/app_config.hpp"

#include <array>

#ifndef KELMORA_START_URL
#error "KELMORA_START_URL must be defined by the build"
#endif

namespace kelmora::config {
namespace {

constexpr std::string_view kProductName = "KELMORA";
constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.drevanta.kelmora";

// The product's mark, 32 by 32, fully opaque: grey shapes on black. A ring
// with a vertical bar and two diagonal strokes inside it. Computed at compile
// time and referenced in place.
constexpr std::uint32_t kIconSize = 32;

constexpr bool in_mark(int x, int y) {
  // Ring: centre (15.5, 15.5), radii 13.5 and 15.5 (in doubled coordinates).
  const int dx = 2 * x + 1 - 32, dy = 2 * y + 1 - 32;
  const int r2 = dx * dx + dy * dy;
  if (r2 >= 27 * 27 && r2 <= 31 * 31) return true;
  // Bar of the letter, x 10..12, y 8..23.
  if (x >= 10 && x <= 12 && y >= 8 && y <= 23) return true;
  // Arms: one rising, one falling from the bar's middle.
  const int mid = 16;
  if (x >= 13 && x <= 22) {
    const int up = mid - (x - 13);    // rising arm
    const int down = mid + (x - 13);  // falling arm
    if (y >= up - 1 && y <= up + 1 && y >= 8) return true;
    if (y >= down - 1 && y <= down + 1 && y <= 23) return true;
  }
  return false;
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      const std::uint8_t v = in_mark(static_cast<int>(x), static_cast<int>(y)) ? 0x9e : 0x00;
      const std::size_t i = (y * kIconSize + x) * 4;
      pixels[i] = v;
      pixels[i + 1] = v;
      pixels[i + 2] = v;
      pixels[i + 3] = 0xff;
    }
  }
  return pixels;
}

constexpr auto kIconPixels = make_icon();
static_assert(kIconPixels.size() == 4096);

}  // namespace

std::string_view compiled_start_url() { return KELMORA_START_URL; }

Expected<AppConfig> build_app_config(std::string_view start_url) {
  AppConfig config;
  config.productName = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  auto parsed = url::parse(start_url);
  if (!parsed) return Error("Config", "the start URL is not a valid absolute URL: " + std::string(start_url));
  WindowSpec main;
  main.label = "main";
  main.url = WebviewUrl{parsed->scheme == "http" || parsed->scheme == "https" ? WebviewUrl::Kind::External
                                                                              : WebviewUrl::Kind::CustomProtocol,
                        parsed->href()};
  main.title = std::string(kProductName);
  main.width = 1180;
  main.height = 820;
  main.minWidth = 390;
  main.minHeight = 640;
  main.center = true;
  config.app.windows.push_back(std::move(main));

  config.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};
  config.build.contentSource = ContentSource{ContentSource::Kind::Directory, "../web", {}};
  config.app.security.pattern = Pattern{Pattern::Kind::Brownfield, {}};
  return config;
}

Expected<PackageIdentity> build_package_identity() {
  auto version = SemVer::parse(kVersion);
  if (!version) return version.error();
  return PackageIdentity{std::string(kProductName), *version, "Drevanta", "KELMORA desktop shell for Drevanta",
                         "kelmora"};
}

Icon default_window_icon() { return Icon{kIconPixels.data(), kIconPixels.size(), kIconSize, kIconSize}; }

}  // namespace kelmora::config
