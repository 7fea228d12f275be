#pragma once
// One window and its web view, keys in the record's order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"
#include "support/url.hpp"

namespace kelmora::config {

// Where a web view starts: an http(s) address, a path into the local
// content, or an address of another (custom) scheme.
struct WebviewUrl {
  enum class Kind { External, App, CustomProtocol };
  Kind kind = Kind::App;
  std::string value;  // the URL's href, or the local path as given
  bool operator==(const WebviewUrl&) const = default;

  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
};

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };
enum class BackgroundThrottling { Disabled, Suspend, Throttle };

struct Margin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Margin&) const = default;
};
// preventOverflow: a switch, or a margin (physical pixels).
using PreventOverflow = std::variant<bool, Margin>;

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  bool operator==(const Color&) const = default;
};

struct LogicalPoint {
  double x = 0, y = 0;
  bool operator==(const LogicalPoint&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

// NOLINTBEGIN(readability-identifier-naming): fields named as the configuration spells them
struct WindowDescription {
  std::string label = "main";
  bool create = true;
  WebviewUrl url = WebviewUrl::app("index.html");
  std::optional<std::string> userAgent;
  bool dragDropEnabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<PreventOverflow> preventOverflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Shell App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnBottom = false;
  bool alwaysOnTop = false;
  bool visibleOnAllWorkspaces = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  std::optional<std::string> windowClassname;
  bool noRedirectionBitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
  std::optional<LogicalPoint> trafficLightPosition;
  bool hiddenTitle = false;
  bool acceptFirstMouse = false;
  std::optional<std::string> tabbingIdentifier;
  std::optional<std::string> additionalBrowserArgs;
  bool shadow = true;
  std::optional<WindowEffects> windowEffects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxyUrl;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  std::optional<bool> devtools;
  std::optional<Color> backgroundColor;
  std::optional<BackgroundThrottling> backgroundThrottling;
  bool javascriptDisabled = false;
  bool allowLinkPreview = true;
  bool disableInputAccessoryView = false;
  std::optional<std::string> dataDirectory;
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::Default;
  bool limitNavigationsToAppBoundDomains = false;
  std::optional<std::string> activityName;
  std::optional<std::string> createdByActivityName;
  std::optional<std::string> requestedBySceneIdentifier;
  bool generalAutofillEnabled = true;

  bool operator==(const WindowDescription&) const = default;
};
// NOLINTEND(readability-identifier-naming)

// Reads a window description from JSON: an object keyed by names or hyphenated
// aliases, or an array of values in key order. Left-out keys take the
// defaults above.
Expected<WindowDescription> window_description_from_json(const nlohmann::json& value);
// Same, from JSON text (a key given twice is an error).
Expected<WindowDescription> window_description_from_json_text(std::string_view text);

// Reads a `url` value: http(s) is External, another scheme CustomProtocol, a
// text that is no absolute URL App.
Expected<WebviewUrl> webview_url_from_text(std::string_view text);

}  // namespace kelmora::config
