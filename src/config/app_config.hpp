#pragma once
// The compiled-in configuration record and the package identity. Built once
// by build_app_config() and read-only afterwards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/semver.hpp"
#include "config/window_description.hpp"

namespace kelmora::config {

// The origin the shell's own content is served under (the local content
// scheme "shell").
inline constexpr std::string_view kLocalOrigin = "shell://localhost";

// A content-security policy: one policy text, or directive -> sources.
using CspDirectives = std::map<std::string, std::vector<std::string>>;
using Csp = std::variant<std::string, CspDirectives>;

struct AssetProtocolScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool require_literal_leading_dot = false;
  bool detailed = false;  // the allow/deny form rather than a plain list
};

struct AssetProtocol {
  bool enable = false;
  AssetProtocolScope scope;
};

struct Pattern {
  enum class Kind { Brownfield, Isolation };
  Kind kind = Kind::Brownfield;
  std::string isolation_dir;  // for Isolation
};

// NOLINTBEGIN(readability-identifier-naming): fields named as the configuration spells them
struct SecuritySettings {
  std::optional<Csp> csp;
  std::optional<Csp> devCsp;
  bool freezePrototype = false;
  // A switch for every directive, or the directives to leave alone.
  std::variant<bool, std::vector<std::string>> disableCspModification = false;
  AssetProtocol assetProtocol;
  Pattern pattern;
  std::vector<nlohmann::json> capabilities;
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;
};

struct AppSection {
  std::vector<WindowDescription> windows;
  SecuritySettings security;
  std::optional<nlohmann::json> trayIcon;
  std::optional<nlohmann::json> directoriesOverride;
  bool macosPrivateApi = false;
  bool withGlobalApi = false;
  bool linuxAppId = false;
};

struct ContentSource {
  enum class Kind { Url, Directory, Files };
  Kind kind = Kind::Directory;
  std::string url_or_directory;
  std::vector<std::string> files;
};

struct BuildSection {
  ContentSource contentSource;
  std::optional<std::string> devServerUrl;
};

struct BundleSection {
  std::vector<std::string> icon;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::string macosMinimumSystemVersion = "10.13";
  std::string iosMinimumSystemVersion = "15.0";
};

struct AppConfig {
  std::optional<std::string> schema;
  std::optional<std::string> productName;
  std::optional<std::string> mainProgramName;
  std::optional<std::string> version;
  std::string identifier;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string programName;
};
// NOLINTEND(readability-identifier-naming)

// A picture of the mark (config/icon_mark.hpp): square, opaque RGBA, drawn
// once for its size and kept for the life of the process.
struct Icon {
  const std::uint8_t* rgba = nullptr;
  std::size_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The reverse-domain application identifier. Besides the record's
// `identifier` it names the installed desktop entry and icon and the window
// class the toolkit gives every window, which is how a desktop matches the
// running program to its entry.
inline constexpr std::string_view kIdentifier = "com.drevanta.kelmora";

// The product's name: window titles, the menus, and the application's name to
// the desktop and the accessibility bus.
inline constexpr std::string_view kProductName = "KELMORA";

// The compiled-in start address of the window `main`.
std::string_view compiled_start_url();

// Builds the record with this program's values. `start_url` replaces the
// compiled-in start address of `main` (tests point it at a loopback page).
Expected<AppConfig> build_app_config(std::string_view start_url = compiled_start_url());
Expected<PackageIdentity> build_package_identity();
// The default window icon: the mark at 32 by 32.
Icon default_window_icon();
// The About panel's logo: the mark drawn at the size the panel shows it.
inline constexpr std::uint32_t kAboutLogoSize = 128;
Icon about_logo();

}  // namespace kelmora::config
