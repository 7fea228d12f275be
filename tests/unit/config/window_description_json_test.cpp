/*
 * Checks how a WindowDescription is read from JSON. A table of named cases feeds JSON text to
 * window_description_from_json_text and compares the result with a default record changed by the
 * case, or looks for a piece of the error message. A second table lists the keys in record order,
 * and its test builds the same window from names, from aliases and from an array through
 * window_description_from_json, then requires the three to agree. A key added to the record
 * therefore belongs in all_keys at its own position.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/window_description.hpp"

namespace kelmora::config {
namespace {

using nlohmann::json;
using Kind = WebviewUrl::Kind;

// One row of the table. Whether expect holds a function decides between the accepted and the
// rejected path, so rows are made through the two helpers below.
struct Case {
  const char* name;
  const char* text;
  // Applied to a default record to give the expected one; empty: rejected.
  std::function<void(WindowDescription&)> expect;
  // For a rejected case: a piece the error message must contain.
  const char* error_mentions = "";
};

// The function must not be empty, even when nothing changes: a row that expects plain defaults
// passes a lambda with no body, because an empty std::function would mark it as rejected.
Case accepted(const char* name, const char* text, std::function<void(WindowDescription&)> expect) {
  return {name, text, std::move(expect)};
}
// The braces leave expect empty, which the test reads as "must fail".
Case rejected(const char* name, const char* text, const char* mentions) { return {name, text, {}, mentions}; }

// Rules worth knowing before adding rows: theme and titleBarStyle ignore case and fall back to
// Light and the default style for unknown text, while backgroundThrottling and scrollBarStyle need
// the exact spelling and reject anything else. A name counts as repeated when it is given twice,
// with its alias, or by two aliases. Errors about an alias may mention the main name, as
// "proxy-url" does with "proxyUrl".
const Case kCases[] = {
    accepted("empty object gives the defaults", "{}", [](WindowDescription&) {}),
    accepted("empty array gives the defaults", "[]", [](WindowDescription&) {}),
    accepted("names", R"({"label":"second","width":1024,"height":700.5,"center":true})",
             [](WindowDescription& s) {
               s.label = "second";
               s.width = 1024;
               // Sizes may be fractional, unlike the margins of preventOverflow, where 1.5 is
               // rejected.
               s.height = 700.5;
               s.center = true;
             }),
    accepted("hyphenated aliases", R"({"min-width":390,"always-on-top":true,"user-agent":"UA/1"})",
             [](WindowDescription& s) {
               // Hyphenated keys set the same members as their camelCase names.
               s.minWidth = 390;
               s.alwaysOnTop = true;
               s.userAgent = "UA/1";
             }),
    accepted("underscore alias", R"({"disable_input_accessory_view":true})",
             [](WindowDescription& s) { s.disableInputAccessoryView = true; }),
    accepted("null unsets an optional key", R"({"x":null,"devtools":null})", [](WindowDescription&) {}),
    rejected("misspelt key", R"({"widthh":800})", "widthh"),
    rejected("camelCase name without an alias hyphenated", R"({"window-classname":"x"})", "window-classname"),
    rejected("name given twice", R"({"width":800,"width":900})", "width"),
    rejected("name and alias together", R"({"minWidth":1,"min-width":2})", "minWidth"),
    rejected("two aliases of one key", R"({"disable-input-accessory-view":true,"disable_input_accessory_view":true})",
             "disableInputAccessoryView"),
    rejected("duplicate inside a nested object", R"({"preventOverflow":{"width":1,"width":2,"height":3}})", "width"),
    rejected("invalid JSON", R"({"width":)", "invalid JSON"),
    rejected("neither object nor array", "42", "object or array"),

    accepted("theme in capitals", R"({"theme":"DARK"})", [](WindowDescription& s) { s.theme = Theme::Dark; }),
    accepted("theme light", R"({"theme":"Light"})", [](WindowDescription& s) { s.theme = Theme::Light; }),
    accepted("theme of another name is light", R"({"theme":"blue"})",
             [](WindowDescription& s) { s.theme = Theme::Light; }),
    rejected("theme not text", R"({"theme":true})", "theme"),
    accepted("title bar overlay", R"({"titleBarStyle":"Overlay"})",
             [](WindowDescription& s) { s.titleBarStyle = TitleBarStyle::Overlay; }),
    accepted("title bar transparent by alias", R"({"title-bar-style":"TRANSPARENT"})",
             [](WindowDescription& s) { s.titleBarStyle = TitleBarStyle::Transparent; }),
    accepted("title bar of no style is visible", R"({"titleBarStyle":"hidden"})", [](WindowDescription&) {}),

    accepted("url path", R"({"url":"index.html"})",
             [](WindowDescription& s) {
               // Text that is not an absolute URL is not an error here; it becomes an App path.
               s.url = {Kind::App, "index.html"};
             }),
    accepted("url path kept as given", R"({"url":"/a b/../c"})",
             [](WindowDescription& s) {
               // An App path is stored untouched: the space is not escaped and ".." is not
               // resolved.
               s.url = {Kind::App, "/a b/../c"};
             }),
    accepted("url https", R"({"url":"https://x.test/a"})",
             [](WindowDescription& s) {
               s.url = {Kind::External, "https://x.test/a"};
             }),
    accepted("url http, serialized", R"({"url":"HTTP://127.0.0.1:8080"})",
             [](WindowDescription& s) {
               // An absolute URL is stored in serialized form, so the scheme becomes lower case
               // and the empty path becomes "/".
               s.url = {Kind::External, "http://127.0.0.1:8080/"};
             }),
    accepted("url custom scheme", R"({"url":"shell://localhost/"})",
             [](WindowDescription& s) {
               s.url = {Kind::CustomProtocol, "shell://localhost/"};
             }),
    accepted("url of another special scheme is custom", R"({"url":"wss://x.test/"})",
             [](WindowDescription& s) {
               // wss has a host like https, yet only http and https count as External.
               s.url = {Kind::CustomProtocol, "wss://x.test/"};
             }),
    rejected("url not text", R"({"url":42})", "url"),
    accepted("proxy url", R"({"proxyUrl":"http://127.0.0.1:3128"})",
             [](WindowDescription& s) { s.proxyUrl = "http://127.0.0.1:3128/"; }),
    rejected("proxy url not absolute", R"({"proxy-url":"localhost"})", "proxyUrl"),

    rejected("switch as number", R"({"resizable":1})", "resizable"),
    rejected("switch as text", R"({"visible":"true"})", "visible"),
    rejected("number as text", R"({"width":"800"})", "width"),
    rejected("text as number", R"({"title":5})", "title"),
    rejected("null on a key that is not optional", R"({"label":null})", "label"),
    rejected("optional switch as text", R"({"devtools":"yes"})", "devtools"),

    accepted("preventOverflow switch", R"({"preventOverflow":true})",
             [](WindowDescription& s) { s.preventOverflow = PreventOverflow(true); }),
    accepted("preventOverflow margin", R"({"prevent-overflow":{"width":4294967295,"height":0}})",
             [](WindowDescription& s) {
               // 4294967295 is 2^32 - 1, the largest margin that fits; the next row adds one and
               // is rejected.
               s.preventOverflow = PreventOverflow(Margin{4294967295u, 0});
             }),
    rejected("preventOverflow margin above 32 bits", R"({"preventOverflow":{"width":4294967296,"height":0}})", "width"),
    rejected("preventOverflow negative margin", R"({"preventOverflow":{"width":-1,"height":0}})", "preventOverflow"),
    rejected("preventOverflow fractional margin", R"({"preventOverflow":{"width":1.5,"height":0}})", "width"),
    rejected("preventOverflow margin missing height", R"({"preventOverflow":{"width":1}})", "height"),
    rejected("preventOverflow text", R"({"preventOverflow":"yes"})", "preventOverflow"),

    accepted("colour text", R"({"backgroundColor":"#0A80fF"})",
             [](WindowDescription& s) {
               // Hex digits may mix cases: 0A is 10, 80 is 128 and fF is 255. With no fourth pair,
               // alpha is 255.
               s.backgroundColor = Color{10, 128, 255, 255};
             }),
    accepted("colour text with alpha", R"({"background-color":"#01020304"})",
             [](WindowDescription& s) {
               // Alpha is the last pair, so the order is red, green, blue, alpha.
               s.backgroundColor = Color{1, 2, 3, 4};
             }),
    accepted("colour array", R"({"backgroundColor":[255,0,7]})",
             [](WindowDescription& s) {
               // Three numbers are enough for a colour, and alpha again becomes 255.
               s.backgroundColor = Color{255, 0, 7, 255};
             }),
    rejected("colour byte out of range", R"({"backgroundColor":[256,0,0]})", "backgroundColor"),
    rejected("colour text of bad digits", R"({"backgroundColor":"#12345g"})", "#12345g"),
    rejected("colour text without hash", R"({"backgroundColor":"123456"})", "backgroundColor"),
    rejected("colour array of two", R"({"backgroundColor":[1,2]})", "backgroundColor"),

    accepted("traffic light position", R"({"trafficLightPosition":{"x":12,"y":-3.5}})",
             [](WindowDescription& s) {
               // Whole and negative fractional coordinates are both accepted.
               s.trafficLightPosition = LogicalPoint{12, -3.5};
             }),
    rejected("traffic light position unknown member", R"({"trafficLightPosition":{"x":1,"y":2,"z":3}})", "z"),
    accepted("window effects", R"({"windowEffects":{"effects":["a","b"],"radius":8,"color":"#ffffff80"}})",
             [](WindowDescription& s) {
               // The state is absent from the text and stays unset. The colour inside the effects
               // follows the same text form, so the final 80 gives an alpha of 128.
               s.windowEffects = WindowEffects{{"a", "b"}, std::nullopt, 8.0, Color{255, 255, 255, 128}};
             }),
    rejected("window effects without list", R"({"windowEffects":{"state":"active"}})", "effects"),
    rejected("window effects list of numbers", R"({"windowEffects":{"effects":[1]}})", "effects"),

    accepted("throttling", R"({"backgroundThrottling":"suspend"})",
             [](WindowDescription& s) { s.backgroundThrottling = BackgroundThrottling::Suspend; }),
    rejected("throttling unknown", R"({"backgroundThrottling":"Suspend"})", "backgroundThrottling"),
    accepted("scroll bar style", R"({"scroll-bar-style":"fluentOverlay"})",
             [](WindowDescription& s) { s.scrollBarStyle = ScrollBarStyle::FluentOverlay; }),
    rejected("scroll bar style unknown", R"({"scrollBarStyle":"overlay"})", "scrollBarStyle"),
    accepted("data store identifier", R"({"dataStoreIdentifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})",
             [](WindowDescription& s) {
               // Exactly 16 numbers are needed, each a byte up to 255; the next row has 15 and is
               // rejected.
               s.dataStoreIdentifier =
                   std::array<std::uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
             }),
    rejected("data store identifier of 15 bytes", R"({"dataStoreIdentifier":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14]})",
             "dataStoreIdentifier"),

    accepted("array form, leading values", R"(["second",false,"https://x.test/",null,false])",
             [](WindowDescription& s) {
               // Values are matched by position: label, create, url, userAgent, dragDropEnabled.
               // The null leaves userAgent unset and still uses up its place, and keys past the
               // end of the array keep their defaults.
               s.label = "second";
               s.create = false;
               s.url = {Kind::External, "https://x.test/"};
               s.dragDropEnabled = false;
             }),
    rejected("array form, wrong type names the key", R"(["second","yes"])", "create"),
};

TEST(WindowDescriptionJson, ReadsAndRejectsByTheRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Cases go in as text because a repeated name can be noticed only while parsing; a finished
    // json object holds one value for each name.
    const auto read = window_description_from_json_text(c.text);
    // An empty std::function tests false, which marks a rejected row.
    if (!c.expect) {
      ASSERT_FALSE(read.ok()) << c.text;
      EXPECT_EQ(read.error().kind, "WindowDescription");
      // Only a piece of the message is compared, mostly the key at fault, so the wording can
      // change without touching the table.
      EXPECT_NE(read.error().message.find(c.error_mentions), std::string::npos) << read.error().message;
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Starts from the defaults, so comparing the whole record also shows that no key outside the
    // case was changed.
    WindowDescription expected;
    c.expect(expected);
    EXPECT_EQ(*read, expected);
  }
}

// Every key in the record's order with its alias and a value unlike its
// default; the array form must follow exactly this order.
struct Key {
  const char* name;
  // Null for a key that has just its one name. Where a key has several aliases, only the
  // hyphenated one is listed.
  const char* alias;
  // Must be valid for the key and must not read as its default, or the test below fails for that
  // key.
  json value;
};

// Built once, on the first call. Nested values need care: a braced list of name and value pairs
// becomes a JSON object, while lists that must be arrays are written with json::array. The numbers
// from x to maxHeight run from 1 to 8, so two of those keys in swapped positions cannot go
// unnoticed.
const std::vector<Key>& all_keys() {
  static const std::vector<Key> keys = {
      {"label", nullptr, "other"},
      {"create", nullptr, false},
      {"url", nullptr, "https://x.test/"},
      {"userAgent", "user-agent", "UA"},
      {"dragDropEnabled", "drag-drop-enabled", false},
      {"center", nullptr, true},
      {"x", nullptr, 1},
      {"y", nullptr, 2},
      {"width", nullptr, 3},
      {"height", nullptr, 4},
      {"minWidth", "min-width", 5},
      {"minHeight", "min-height", 6},
      {"maxWidth", "max-width", 7},
      {"maxHeight", "max-height", 8},
      {"preventOverflow", "prevent-overflow", false},
      {"resizable", nullptr, false},
      {"maximizable", nullptr, false},
      {"minimizable", nullptr, false},
      {"closable", nullptr, false},
      {"title", nullptr, "T"},
      {"fullscreen", nullptr, true},
      {"focus", nullptr, false},
      {"focusable", nullptr, false},
      {"transparent", nullptr, true},
      {"maximized", nullptr, true},
      {"visible", nullptr, false},
      {"decorations", nullptr, false},
      {"alwaysOnBottom", "always-on-bottom", true},
      {"alwaysOnTop", "always-on-top", true},
      {"visibleOnAllWorkspaces", "visible-on-all-workspaces", true},
      {"contentProtected", "content-protected", true},
      {"skipTaskbar", "skip-taskbar", true},
      {"windowClassname", nullptr, "cls"},
      {"noRedirectionBitmap", "no-redirection-bitmap", true},
      {"theme", nullptr, "dark"},
      {"titleBarStyle", "title-bar-style", "overlay"},
      {"trafficLightPosition", "traffic-light-position", {{"x", 1}, {"y", 2}}},
      {"hiddenTitle", "hidden-title", true},
      {"acceptFirstMouse", "accept-first-mouse", true},
      {"tabbingIdentifier", "tabbing-identifier", "tab"},
      {"additionalBrowserArgs", "additional-browser-args", "--a"},
      {"shadow", nullptr, false},
      {"windowEffects", "window-effects", {{"effects", json::array()}}},
      {"incognito", nullptr, true},
      {"parent", nullptr, "main"},
      {"proxyUrl", "proxy-url", "http://127.0.0.1:1/"},
      {"zoomHotkeysEnabled", "zoom-hotkeys-enabled", true},
      {"browserExtensionsEnabled", "browser-extensions-enabled", true},
      {"useHttpsScheme", "use-https-scheme", true},
      {"devtools", nullptr, false},
      {"backgroundColor", "background-color", "#000000"},
      {"backgroundThrottling", "background-throttling", "throttle"},
      {"javascriptDisabled", "javascript-disabled", true},
      {"allowLinkPreview", "allow-link-preview", false},
      {"disableInputAccessoryView", "disable-input-accessory-view", true},
      {"dataDirectory", "data-directory", "/d"},
      {"dataStoreIdentifier", "data-store-identifier", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"scrollBarStyle", "scroll-bar-style", "fluentOverlay"},
      {"limitNavigationsToAppBoundDomains", "limit-navigations-to-app-bound-domains", true},
      {"activityName", "activity-name", "act"},
      {"createdByActivityName", "created-by-activity-name", "by"},
      {"requestedBySceneIdentifier", "requested-by-scene-identifier", "scene"},
      {"generalAutofillEnabled", "general-autofill-enabled", false},
  };
  return keys;
}

TEST(WindowDescriptionJson, EveryKeyByNameAliasAndPositionAgrees) {
  // Three spellings of one window, filled side by side in the loop so that they hold the same
  // values.
  json by_name = json::object(), by_alias = json::object(), by_position = json::array();
  for (const auto& key : all_keys()) {
    SCOPED_TRACE(key.name);
    // Each key alone moves the record away from the defaults.
    const auto alone = window_description_from_json(json{{key.name, key.value}});
    ASSERT_TRUE(alone.ok()) << alone.error().message;
    // Without this, a key whose value equals its default could be ignored by the reader and the
    // comparisons after the loop would still pass.
    EXPECT_NE(*alone, WindowDescription{});
    by_name[key.name] = key.value;
    // A key with no alias goes in under its name, which keeps the aliased object complete.
    by_alias[key.alias ? key.alias : key.name] = key.value;
    // The array has no names, so the order of all_keys alone decides which key gets the value.
    by_position.push_back(key.value);
  }
  // Reading all keys at once also shows that no key's value is refused because of another one.
  const auto named = window_description_from_json(by_name);
  const auto aliased = window_description_from_json(by_alias);
  const auto positional = window_description_from_json(by_position);
  ASSERT_TRUE(named.ok()) << named.error().message;
  ASSERT_TRUE(aliased.ok()) << aliased.error().message;
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_EQ(*aliased, *named);
  // A key missing from the middle of all_keys would shift the values after it, giving a wrong type
  // or a different record.
  EXPECT_EQ(*positional, *named);

  // One value more than there are keys. If the record gained a key at its end that all_keys lacks,
  // this value would land on that key and the expected message would not appear.
  by_position.push_back(true);
  const auto too_long = window_description_from_json(by_position);
  ASSERT_FALSE(too_long.ok());
  EXPECT_NE(too_long.error().message.find("too many values"), std::string::npos) << too_long.error().message;
}

}  // namespace
}  // namespace kelmora::config
