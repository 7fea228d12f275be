// Reading a window description from JSON.
//
// Accepted forms:
//  - an object keyed by the record's names or their hyphenated aliases; every
//    key must be known and may be given once (a name and its alias together
//    count as the same key given twice);
//  - an array of values in the record's order. A shorter array sets only its
//    leading keys and leaves the rest at their defaults; a longer one is an
//    error.
// A JSON null stands for "unset" on an optional key and is a type error on any
// other key, in both forms.
//
// Value forms beyond plain text, switch and number:
//  - preventOverflow: a switch, or {"width": w, "height": h} with whole numbers
//    in the unsigned 32-bit range;
//  - colours (backgroundColor, windowEffects.color): "#rrggbb" or "#rrggbbaa"
//    (hex digits in either case), or an array [r, g, b] or [r, g, b, a] of
//    whole numbers 0..255; alpha defaults to 255;
//  - trafficLightPosition: {"x": number, "y": number};
//  - windowEffects: {"effects": [text...], "state": text, "radius": number,
//    "color": colour}, only "effects" required;
//  - dataStoreIdentifier: an array of exactly 16 whole numbers 0..255;
//  - backgroundThrottling: "disabled", "suspend" or "throttle";
//  - scrollBarStyle: "default" or "fluentOverlay";
//  - proxyUrl: text that parses as an absolute URL (kept in its serialized
//    form).
// Nested records reject members they do not know, as the top level does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/window_description.hpp"
#include "support/strings.hpp"
#include "support/url.hpp"

namespace kelmora::config {
namespace {

using nlohmann::json;

// Passed as the kind of each error built in this file, so errors from nested readers and from the
// top level share one kind.
const char* const kErrorKind = "WindowDescription";

// Callers that add context take the message of the inner error and build a new one here, so
// nesting shows up only in the text.
Error description_error(std::string message) { return Error(kErrorKind, std::move(message)); }

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Uses the JSON library's own word for the type, so a null given for a switch reads "expected a
// boolean, found null".
Error wrong_type(std::string_view expected, const json& value) {
  return description_error("expected " + std::string(expected) + ", found " + value.type_name());
}

// ---- Value readers. Each returns the value or an error that does not yet name
// the key; the caller adds it.

Expected<std::string> read_text(const json& value) {
  // Numbers and switches are not turned into text. Null is refused too, which is what makes it an
  // error on keys that are not optional.
  if (!value.is_string()) return wrong_type("a text", value);
  return value.get<std::string>();
}

Expected<bool> read_switch(const json& value) {
  // Only a JSON true or false passes; 0, 1 and "true" are type errors.
  if (!value.is_boolean()) return wrong_type("a boolean", value);
  return value.get<bool>();
}

Expected<double> read_number(const json& value) {
  // Whole numbers and fractions both pass and end up as a double. No range is applied here, so
  // negative values are accepted.
  if (!value.is_number()) return wrong_type("a number", value);
  return value.get<double>();
}

// A whole number in [0, max]. Fractions are refused rather than truncated.
Expected<std::uint64_t> read_whole(const json& value, std::uint64_t max, std::string_view what) {
  // The unsigned case has to be tested first, because is_number_integer() is also true for
  // unsigned values, and a large one read as a signed 64-bit number would change its value.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (value.is_number_integer()) {
    // Negative numbers from JSON text arrive here, and so can non-negative ones when the JSON
    // value was built in code from a signed integer.
    const auto n = value.get<std::int64_t>();
    // The sign is tested before the cast, which would otherwise turn -1 into a huge positive
    // number.
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  } else if (!value.is_number()) {
    return wrong_type(what, value);
  }
  // Reached by integers out of range and by numbers stored as floating point, even 3.0. The value
  // itself is printed because its type name, "number", would not explain the refusal: a byte of
  // 300 gives "expected a whole number from 0 to 255, found 300".
  return description_error("expected " + std::string(what) + ", found " + value.dump());
}

// The limit of 255 passed to read_whole is what makes the narrowing cast lossless; read_u32 relies
// on its own limit in the same way.
Expected<std::uint8_t> read_byte(const json& value) {
  auto n = read_whole(value, 255, "a whole number from 0 to 255");
  if (!n) return n.error();
  return static_cast<std::uint8_t>(*n);
}

Expected<std::uint32_t> read_u32(const json& value) {
  auto n = read_whole(value, std::numeric_limits<std::uint32_t>::max(), "an unsigned 32-bit whole number");
  if (!n) return n.error();
  return static_cast<std::uint32_t>(*n);
}

// Members of a nested record: refuses unknown ones, names the member in errors.
Expected<void> check_members(const json& object, std::initializer_list<std::string_view> known) {
  // Looks only for members that are not in the list; a missing one is left to read_member. The
  // caller has already made sure that the value is an object.
  for (const auto& item : object.items()) {
    bool found = false;
    for (auto name : known) found = found || item.key() == name;
    if (!found) return description_error("unknown member " + in_quotes(item.key()));
  }
  return {};
}

// Reads a required member. T has to be spelled out by the caller, while the reader's type is
// deduced. A null is handed to the reader like any other value, so with the readers used here it
// ends in a type error.
template <typename T, typename Read>
Expected<T> read_member(const json& object, std::string_view name, Read read) {
  const auto it = object.find(std::string(name));
  if (it == object.end()) return description_error("missing member " + in_quotes(name));
  auto value = read(*it);
  // Each level puts its own name in front of the message. A preventOverflow of {"width": -1} ends
  // up as: key "preventOverflow": member "width": expected an unsigned 32-bit whole number, found
  // -1.
  if (!value) return description_error("member " + in_quotes(name) + ": " + value.error().message);
  return std::move(*value);
}

// An optional member: absent or null leaves it unset.
template <typename T, typename Read>
Expected<std::optional<T>> read_optional_member(const json& object, std::string_view name, Read read) {
  const auto it = object.find(std::string(name));
  // Absence is a success holding an empty optional, which callers must keep apart from a failed
  // read.
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = read(*it);
  if (!value) return description_error("member " + in_quotes(name) + ": " + value.error().message);
  return std::optional<T>(std::move(*value));
}

// Does its own type check instead of calling read_text, so that the message can list the three
// accepted forms. Once the value is a text it cannot fail, since whatever does not parse as a URL
// becomes a local path.
Expected<WebviewUrl> read_url(const json& value) {
  if (!value.is_string()) {
    return description_error(
        std::string("expected a text holding an external URL, a local path or a custom-scheme URL, found ") +
        value.type_name());
  }
  return webview_url_from_text(value.get_ref<const std::string&>());
}

// Stricter than read_url: text that does not parse is an error here, not a local path.
Expected<std::string> read_absolute_url(const json& value) {
  auto text = read_text(value);
  if (!text) return text.error();
  const auto parsed = url::parse(*text);
  if (!parsed) return description_error("expected an absolute URL, found " + in_quotes(*text));
  return parsed->href();
}

// Lenient on purpose of the comparison: "DARK" gives Dark, and every other text, such as "blue",
// gives Light without an error. Only a value that is not text fails.
Expected<Theme> read_theme(const json& value) {
  auto text = read_text(value);
  if (!text) return text.error();
  return strings::to_ascii_lower(*text) == "dark" ? Theme::Dark : Theme::Light;
}

// Case is ignored and an unknown text falls back to Visible, as in read_theme, so a misspelt style
// is not reported.
Expected<TitleBarStyle> read_title_bar_style(const json& value) {
  auto text = read_text(value);
  if (!text) return text.error();
  const auto lower = strings::to_ascii_lower(*text);
  if (lower == "overlay") return TitleBarStyle::Overlay;
  if (lower == "transparent") return TitleBarStyle::Transparent;
  return TitleBarStyle::Visible;
}

// Unlike the theme and title bar readers, this compares the exact spelling and refuses the rest,
// so "Suspend" is an error.
Expected<BackgroundThrottling> read_background_throttling(const json& value) {
  auto text = read_text(value);
  if (!text) return text.error();
  if (*text == "disabled") return BackgroundThrottling::Disabled;
  if (*text == "suspend") return BackgroundThrottling::Suspend;
  if (*text == "throttle") return BackgroundThrottling::Throttle;
  return description_error("expected \"disabled\", \"suspend\" or \"throttle\", found " + in_quotes(*text));
}

// Exact spelling again: "fluentoverlay" is refused.
Expected<ScrollBarStyle> read_scroll_bar_style(const json& value) {
  auto text = read_text(value);
  if (!text) return text.error();
  if (*text == "default") return ScrollBarStyle::Default;
  if (*text == "fluentOverlay") return ScrollBarStyle::FluentOverlay;
  return description_error("expected \"default\" or \"fluentOverlay\", found " + in_quotes(*text));
}

// The object form needs both members. Unknown members are reported before missing or malformed
// ones, because check_members runs first.
Expected<PreventOverflow> read_prevent_overflow(const json& value) {
  if (value.is_boolean()) return PreventOverflow(value.get<bool>());
  if (!value.is_object()) return wrong_type("a boolean or an object {width, height}", value);
  if (auto known = check_members(value, {"width", "height"}); !known) return known.error();
  auto width = read_member<std::uint32_t>(value, "width", read_u32);
  if (!width) return width.error();
  auto height = read_member<std::uint32_t>(value, "height", read_u32);
  if (!height) return height.error();
  return PreventOverflow(Margin{*width, *height});
}

// Joins two hex digits into one byte, high digit first: '8' and '0' give 8 * 16 + 0 = 128, 'f' and
// 'F' give 15 * 16 + 15 = 255. Empty when either character is no hex digit.
std::optional<std::uint8_t> hex_byte(char high, char low) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Decimal digits have already returned, so lowering the case lets one range check cover both
    // 'a'..'f' and 'A'..'F'.
    c = strings::ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  const int h = digit(high), l = digit(low);
  // Has to come before the sum, where a -1 would blend into a plausible byte.
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

// Both forms fill the same four slots in the order red, green, blue, alpha, with alpha preset to
// 255 so that three components are enough.
Expected<Color> read_color(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Built ahead of the checks because a wrong shape and a wrong digit report the same message.
    const auto bad = description_error("expected a colour \"#rrggbb\" or \"#rrggbbaa\", found " + in_quotes(text));
    // Seven characters are "#" and three pairs, nine are "#" and four pairs. Testing the size
    // first makes text[0] valid, and the odd length guarantees that the loop below finds both
    // digits of each pair.
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return bad;
    std::array<std::uint8_t, 4> parts{0, 0, 0, 255};
    // Pair i sits at positions 1 + 2i and 2 + 2i. For "#ff8000" the loop runs for i = 0, 1, 2 and
    // gives 255, 128, 0; at i = 3 the test 7 < 7 ends it and alpha stays 255. With nine characters
    // i = 3 reads the alpha pair.
    for (std::size_t i = 0; 1 + 2 * i < text.size(); ++i) {
      const auto byte = hex_byte(text[1 + 2 * i], text[2 + 2 * i]);
      if (!byte) return bad;
      parts[i] = *byte;
    }
    return Color{parts[0], parts[1], parts[2], parts[3]};
  }
  if (value.is_array()) {
    // The upper bound also keeps the loop below inside the four slots.
    if (value.size() != 3 && value.size() != 4) {
      return description_error("expected a colour array of 3 or 4 bytes, found " + std::to_string(value.size()) +
                               " values");
    }
    std::array<std::uint8_t, 4> parts{0, 0, 0, 255};
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto byte = read_byte(value[i]);
      // Components count from 0, so [0, 300, 0] is reported as "colour component 1".
      if (!byte) return description_error("colour component " + std::to_string(i) + ": " + byte.error().message);
      parts[i] = *byte;
    }
    return Color{parts[0], parts[1], parts[2], parts[3]};
  }
  return wrong_type("a colour (\"#rrggbb\", \"#rrggbbaa\" or an array of 3 or 4 bytes)", value);
}

// Both coordinates are required. They may be fractional or negative, since read_number sets no
// range.
Expected<LogicalPoint> read_position(const json& value) {
  if (!value.is_object()) return wrong_type("an object {x, y}", value);
  if (auto known = check_members(value, {"x", "y"}); !known) return known.error();
  auto x = read_member<double>(value, "x", read_number);
  if (!x) return x.error();
  auto y = read_member<double>(value, "y", read_number);
  if (!y) return y.error();
  return LogicalPoint{*x, *y};
}

// The first item that is not text fails the whole list. An empty array is valid and gives an empty
// list.
Expected<std::vector<std::string>> read_text_list(const json& value) {
  if (!value.is_array()) return wrong_type("an array of texts", value);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto item = read_text(value[i]);
    if (!item) return description_error("item " + std::to_string(i) + ": " + item.error().message);
    out.push_back(std::move(*item));
  }
  return out;
}

Expected<WindowEffects> read_window_effects(const json& value) {
  if (!value.is_object()) return wrong_type("an object {effects, state, radius, color}", value);
  // Run before any member is read, so a misspelt optional member such as "colour" is an error
  // instead of being silently left unset.
  if (auto known = check_members(value, {"effects", "state", "radius", "color"}); !known) return known.error();
  WindowEffects out;
  // The list must be present but may be empty, and its texts are stored as given, without a check
  // against known effect names.
  auto effects = read_member<std::vector<std::string>>(value, "effects", read_text_list);
  if (!effects) return effects.error();
  out.effects = std::move(*effects);
  auto state = read_optional_member<std::string>(value, "state", read_text);
  // Tests whether the read failed, not whether the member was there: an absent or null state
  // passes this line and is stored as an empty optional. The same holds for radius and color
  // below.
  if (!state) return state.error();
  out.state = std::move(*state);
  auto radius = read_optional_member<double>(value, "radius", read_number);
  if (!radius) return radius.error();
  out.radius = *radius;
  auto color = read_optional_member<Color>(value, "color", read_color);
  if (!color) return color.error();
  out.color = *color;
  return out;
}

Expected<std::array<std::uint8_t, 16>> read_data_store_identifier(const json& value) {
  if (!value.is_array()) return wrong_type("an array of 16 bytes", value);
  // The exact size is checked first, so that each index of the loop below exists in the array.
  if (value.size() != 16) {
    return description_error("expected an array of 16 bytes, found " + std::to_string(value.size()) + " values");
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto byte = read_byte(value[i]);
    if (!byte) return description_error("byte " + std::to_string(i) + ": " + byte.error().message);
    out[i] = *byte;
  }
  return out;
}

// ---- The key table.

template <typename T>
struct IsOptional : std::false_type {};
// Matches std::optional of any type. The setter below uses it at compile time to decide whether
// null is allowed for a member.
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

using Setter = Expected<void> (*)(const json&, WindowDescription&);

// Reads `value` with `Read` into the member; null unsets an optional member.
template <auto Member, auto Read>
Expected<void> set(const json& value, WindowDescription& description) {
  // Member and reader are template arguments, so each table row gets a function of its own that
  // captures nothing. That is why it fits the plain Setter pointer and the table can be constexpr.
  auto& target = description.*Member;
  // decltype(target) is a reference type, which IsOptional would not match, hence the stripping.
  // The branch must be "if constexpr", because reset() does not exist on the plain members.
  if constexpr (IsOptional<std::remove_cvref_t<decltype(target)>>::value) {
    // Null is dealt with before the reader runs, as the readers refuse it. For a member that is
    // not optional this block is dropped, and null goes on to the reader as a type error.
    if (value.is_null()) {
      target.reset();
      return {};
    }
  }
  auto read = Read(value);
  // On failure the member keeps the value it had, because the assignment comes after this check.
  if (!read) return read.error();
  target = std::move(*read);
  return {};
}

// One row of the key table. An empty alias means that there is none, which find_field has to allow
// for. Names and aliases must be unique over the table, as a lookup stops at the first match.
struct Field {
  std::string_view name;
  std::string_view alias = {};
  std::string_view second_alias = {};
  Setter set = nullptr;
};

using W = WindowDescription;

// The record's keys in order; the order is also that of the array form.
constexpr Field kFields[] = {
    {"label", {}, {}, set<&W::label, read_text>},
    {"create", {}, {}, set<&W::create, read_switch>},
    {"url", {}, {}, set<&W::url, read_url>},
    {"userAgent", "user-agent", {}, set<&W::userAgent, read_text>},
    {"dragDropEnabled", "drag-drop-enabled", {}, set<&W::dragDropEnabled, read_switch>},
    {"center", {}, {}, set<&W::center, read_switch>},
    {"x", {}, {}, set<&W::x, read_number>},
    {"y", {}, {}, set<&W::y, read_number>},
    {"width", {}, {}, set<&W::width, read_number>},
    {"height", {}, {}, set<&W::height, read_number>},
    {"minWidth", "min-width", {}, set<&W::minWidth, read_number>},
    {"minHeight", "min-height", {}, set<&W::minHeight, read_number>},
    {"maxWidth", "max-width", {}, set<&W::maxWidth, read_number>},
    {"maxHeight", "max-height", {}, set<&W::maxHeight, read_number>},
    {"preventOverflow", "prevent-overflow", {}, set<&W::preventOverflow, read_prevent_overflow>},
    {"resizable", {}, {}, set<&W::resizable, read_switch>},
    {"maximizable", {}, {}, set<&W::maximizable, read_switch>},
    {"minimizable", {}, {}, set<&W::minimizable, read_switch>},
    {"closable", {}, {}, set<&W::closable, read_switch>},
    {"title", {}, {}, set<&W::title, read_text>},
    {"fullscreen", {}, {}, set<&W::fullscreen, read_switch>},
    {"focus", {}, {}, set<&W::focus, read_switch>},
    {"focusable", {}, {}, set<&W::focusable, read_switch>},
    {"transparent", {}, {}, set<&W::transparent, read_switch>},
    {"maximized", {}, {}, set<&W::maximized, read_switch>},
    {"visible", {}, {}, set<&W::visible, read_switch>},
    {"decorations", {}, {}, set<&W::decorations, read_switch>},
    {"alwaysOnBottom", "always-on-bottom", {}, set<&W::alwaysOnBottom, read_switch>},
    {"alwaysOnTop", "always-on-top", {}, set<&W::alwaysOnTop, read_switch>},
    {"visibleOnAllWorkspaces", "visible-on-all-workspaces", {}, set<&W::visibleOnAllWorkspaces, read_switch>},
    {"contentProtected", "content-protected", {}, set<&W::contentProtected, read_switch>},
    {"skipTaskbar", "skip-taskbar", {}, set<&W::skipTaskbar, read_switch>},
    {"windowClassname", {}, {}, set<&W::windowClassname, read_text>},
    {"noRedirectionBitmap", "no-redirection-bitmap", {}, set<&W::noRedirectionBitmap, read_switch>},
    {"theme", {}, {}, set<&W::theme, read_theme>},
    {"titleBarStyle", "title-bar-style", {}, set<&W::titleBarStyle, read_title_bar_style>},
    {"trafficLightPosition", "traffic-light-position", {}, set<&W::trafficLightPosition, read_position>},
    {"hiddenTitle", "hidden-title", {}, set<&W::hiddenTitle, read_switch>},
    {"acceptFirstMouse", "accept-first-mouse", {}, set<&W::acceptFirstMouse, read_switch>},
    {"tabbingIdentifier", "tabbing-identifier", {}, set<&W::tabbingIdentifier, read_text>},
    {"additionalBrowserArgs", "additional-browser-args", {}, set<&W::additionalBrowserArgs, read_text>},
    {"shadow", {}, {}, set<&W::shadow, read_switch>},
    {"windowEffects", "window-effects", {}, set<&W::windowEffects, read_window_effects>},
    {"incognito", {}, {}, set<&W::incognito, read_switch>},
    {"parent", {}, {}, set<&W::parent, read_text>},
    {"proxyUrl", "proxy-url", {}, set<&W::proxyUrl, read_absolute_url>},
    {"zoomHotkeysEnabled", "zoom-hotkeys-enabled", {}, set<&W::zoomHotkeysEnabled, read_switch>},
    {"browserExtensionsEnabled", "browser-extensions-enabled", {}, set<&W::browserExtensionsEnabled, read_switch>},
    {"useHttpsScheme", "use-https-scheme", {}, set<&W::useHttpsScheme, read_switch>},
    {"devtools", {}, {}, set<&W::devtools, read_switch>},
    {"backgroundColor", "background-color", {}, set<&W::backgroundColor, read_color>},
    {"backgroundThrottling", "background-throttling", {}, set<&W::backgroundThrottling, read_background_throttling>},
    {"javascriptDisabled", "javascript-disabled", {}, set<&W::javascriptDisabled, read_switch>},
    {"allowLinkPreview", "allow-link-preview", {}, set<&W::allowLinkPreview, read_switch>},
    {"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view",
     set<&W::disableInputAccessoryView, read_switch>},
    {"dataDirectory", "data-directory", {}, set<&W::dataDirectory, read_text>},
    {"dataStoreIdentifier", "data-store-identifier", {}, set<&W::dataStoreIdentifier, read_data_store_identifier>},
    {"scrollBarStyle", "scroll-bar-style", {}, set<&W::scrollBarStyle, read_scroll_bar_style>},
    {"limitNavigationsToAppBoundDomains",
     "limit-navigations-to-app-bound-domains",
     {},
     set<&W::limitNavigationsToAppBoundDomains, read_switch>},
    {"activityName", "activity-name", {}, set<&W::activityName, read_text>},
    {"createdByActivityName", "created-by-activity-name", {}, set<&W::createdByActivityName, read_text>},
    {"requestedBySceneIdentifier", "requested-by-scene-identifier", {}, set<&W::requestedBySceneIdentifier, read_text>},
    {"generalAutofillEnabled", "general-autofill-enabled", {}, set<&W::generalAutofillEnabled, read_switch>},
};

// Taken from the table, so the bookkeeping arrays in read_object and the length limit in
// read_array follow when a row is added. A row inserted in the middle shifts the positions of the
// array form after it.
constexpr std::size_t kFieldCount = std::size(kFields);

// Finds the row for a key by its name or an alias, with exact case. A key that matches nothing
// gives an empty result, which read_object turns into an error.
std::optional<std::size_t> find_field(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto& field = kFields[i];
    // The tests for empty aliases matter for the key "": without them it would equal the unset
    // alias of the first row and be taken for "label".
    if (key == field.name || (!field.alias.empty() && key == field.alias) ||
        (!field.second_alias.empty() && key == field.second_alias)) {
      return i;
    }
  }
  return std::nullopt;
}

// Runs one row's setter and puts the key in front of its error. The message uses the row's name
// even when the input used an alias. The caller passes extra text in "where": empty for the object
// form, the position for the array form.
Expected<void> apply(const Field& field, const json& value, WindowDescription& description, std::string_view where) {
  auto done = field.set(value, description);
  if (!done)
    return description_error("key " + in_quotes(field.name) + std::string(where) + ": " + done.error().message);
  return {};
}

// Starts from the defaults and overwrites a member for each key found. The first error ends the
// read, and the partly filled description is dropped.
Expected<WindowDescription> read_object(const json& object) {
  WindowDescription description;
  // The spelling under which each key was given, to report a key given twice.
  std::array<std::string, kFieldCount> given_as;
  std::array<bool, kFieldCount> given{};
  for (const auto& item : object.items()) {
    const auto index = find_field(item.key());
    if (!index) return description_error("unknown key " + in_quotes(item.key()));
    // Catches two spellings of one key. {"minWidth": 1, "min-width": 2} holds two different JSON
    // keys, but both lead to the same row. Two equal spellings cannot meet here, as a JSON object
    // keeps one value per key; window_description_from_json_text looks for those.
    if (given[*index]) {
      return description_error("key " + in_quotes(kFields[*index].name) + " is given twice (as " +
                               in_quotes(given_as[*index]) + " and " + in_quotes(item.key()) + ")");
    }
    given[*index] = true;
    given_as[*index] = item.key();
    if (auto done = apply(kFields[*index], item.value(), description, ""); !done) return done.error();
  }
  return description;
}

Expected<WindowDescription> read_array(const json& array) {
  // Must come before the loop, which uses the array position as an index into the table.
  if (array.size() > kFieldCount) {
    return description_error("too many values: " + std::to_string(array.size()) + " given, a window description has " +
                             std::to_string(kFieldCount) + " keys");
  }
  WindowDescription description;
  // Positions cannot be skipped, so reaching a later key means giving all earlier ones. ["main",
  // true, "index.html", null] sets the first three and leaves userAgent unset, whereas a null in
  // one of the first three places is a type error.
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Positions count from 0, so a bad third value is reported for key "url" with "(position 2)".
    const auto where = " (position " + std::to_string(i) + ")";
    if (auto done = apply(kFields[i], array[i], description, where); !done) return done.error();
  }
  return description;
}

}  // namespace

// Has no failing path: what the parser refuses, such as "index.html", is kept unchanged as a local
// path. For the two other kinds the parser's href() is stored instead of the text as given.
Expected<WebviewUrl> webview_url_from_text(std::string_view text) {
  const auto parsed = url::parse(text);
  if (!parsed) return WebviewUrl::app(std::string(text));
  const bool external = parsed->scheme == "http" || parsed->scheme == "https";
  return WebviewUrl{external ? WebviewUrl::Kind::External : WebviewUrl::Kind::CustomProtocol, parsed->href()};
}

// Picks the reader by the JSON type. Equal keys have already been merged in a parsed value, so
// this entry cannot report them; a caller that holds the text should use the text version.
Expected<WindowDescription> window_description_from_json(const nlohmann::json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return description_error(std::string("a window description must be a JSON object or array, found ") +
                           value.type_name());
}

// Parses, looks for repeated keys, then hands the document to window_description_from_json. Empty
// text is not valid JSON and gives an error, not the defaults.
Expected<WindowDescription> window_description_from_json_text(std::string_view text) {
  // The parsed document keeps only the last of two equal keys, so duplicates
  // are caught while parsing: one set of seen keys per open object.
  std::vector<std::set<std::string>> open_objects;
  // Holds the first repeated key. Parsing goes on after it is found, so a syntax error further on
  // is reported in its place.
  std::optional<std::string> duplicate;
  // Called by the parser as it reads. The nesting depth it passes is ignored, since the stack of
  // sets already follows the nesting.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      // A new set per object lets the same key occur in different objects: in {"x": 1,
      // "trafficLightPosition": {"x": 2, "y": 3}} the two "x" go into separate sets.
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // At a key event the parser passes the key itself as the value. insert() reports false in
        // "second" when the set already holds it.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    // True tells the parser to keep the value; false would drop it from the document.
    return true;
  };
  json document;
  try {
    // Syntax errors arrive as exceptions and are turned into an error result below, so they do not
    // reach the caller as a throw.
    document = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    return description_error(std::string("invalid JSON: ") + e.what());
  }
  // Checked before the content is interpreted, so a repeat at any depth is reported ahead of
  // unknown keys or wrong types. A name and its alias are different texts, pass here and are
  // caught by read_object.
  if (duplicate) return description_error("key " + in_quotes(*duplicate) + " is given twice in one object");
  return window_description_from_json(document);
}

}  // namespace kelmora::config
