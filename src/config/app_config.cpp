/*
 * Builds the configuration record and the package identity from values fixed at compile time, and
 * hands out pictures of the mark. Of the record's values only the start address can vary: it must
 * parse before the window that uses it is described, and its scheme decides how that window's
 * address is classed.
 */
#include "config/app_config.hpp"

#include <vector>

#include "config/icon_mark.hpp"

#ifndef KELMORA_START_URL
#error "KELMORA_START_URL must be defined by the build"
#endif

namespace kelmora::config {
namespace {

constexpr std::string_view kVersion = "0.1.0";

// The mark drawn at `size` pixels: made once, on first use, and kept for the
// life of the process, so every caller gets the same pixels in place.
template <std::uint32_t size>
Icon drawn_mark() {
  // Each template size has its own static, so the 32 and 128 pixel pictures never share a buffer,
  // and the language makes its first initialisation thread-safe. The vector is const, so the
  // pointer lent out in Icon stays valid; size 32 gives 32 * 32 * 4 = 4096 bytes.
  static const std::vector<std::uint8_t> kPixels = render_mark(size);
  return Icon{kPixels.data(), kPixels.size(), size, size};
}

}  // namespace

std::string_view compiled_start_url() { return KELMORA_START_URL; }

Expected<AppConfig> build_app_config(std::string_view start_url) {
  AppConfig config;
  config.productName = std::string(kProductName);
  config.version = std::string(kVersion);
  config.identifier = std::string(kIdentifier);

  auto parsed = url::parse(start_url);
  if (!parsed) return Error("Config", "the start URL is not a valid absolute URL: " + std::string(start_url));
  WindowDescription main;
  main.label = "main";
  // Any scheme that parses but is not exactly http or https becomes CustomProtocol. The stored
  // address is the parser's href(), not the caller's text.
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
  // A malformed kVersion shows up as an error here, while build_app_config() copies the same text
  // unparsed.
  auto version = SemVer::parse(kVersion);
  if (!version) return version.error();
  return PackageIdentity{std::string(kProductName), *version, "Drevanta", "KELMORA desktop shell for Drevanta",
                         "kelmora"};
}

Icon default_window_icon() { return drawn_mark<32>(); }

Icon about_logo() { return drawn_mark<kAboutLogoSize>(); }

}  // namespace kelmora::config
