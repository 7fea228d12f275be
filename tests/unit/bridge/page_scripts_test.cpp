#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::bridge {
namespace {

const std::string kKey = "K3y.0f-tw3nty/ch4rs!";
const std::string kInvalidUtf8 = "ma\xff\xfe";

std::string render_ok(const ScriptTemplate& script) {
  auto rendered = script.render();
  EXPECT_TRUE(rendered.ok()) << rendered.error().debug();
  return rendered.ok() ? *rendered : std::string();
}

std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

TEST(ScriptTemplateTest, JsonParseExpressionEscapesBackslashAndSingleQuote) {
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {R"("macos")", R"(JSON.parse('"macos"'))"},
      {R"({"pattern":"brownfield"})", R"(JSON.parse('{"pattern":"brownfield"}'))"},
      {R"("it's")", R"(JSON.parse('"it\'s"'))"},
      {R"("a\\b")", R"(JSON.parse('"a\\\\b"'))"},
      {R"("line\nbreak \"q\"")", R"(JSON.parse('"line\\nbreak \\"q\\""'))"},
      {"", "JSON.parse('')"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_parse_expression(c.json), c.expected) << c.json;
}

TEST(ScriptTemplateTest, ReplacesEveryOccurrenceOfEachPlaceholder) {
  ScriptTemplate script("a(__TEMPLATE_os_name__); b(__TEMPLATE_os_name__); __RAW_body__ __RAW_body__ __TEMPLATE_n__");
  script.value("os_name", "macos").value("n", 7).raw("body", "f();");
  EXPECT_EQ(render_ok(script),
            R"(a(JSON.parse('"macos"')); b(JSON.parse('"macos"')); f(); f(); JSON.parse('7'))");
}

TEST(ScriptTemplateTest, ValuesAreSerialisedAsJsonAndEscaped) {
  ScriptTemplate script("x = __TEMPLATE_v__;");
  script.value("v", nlohmann::json{{"k", "it's a \\ path"}, {"list", {1, true, nullptr}}});
  EXPECT_EQ(render_ok(script), R"(x = JSON.parse('{"k":"it\'s a \\\\ path","list":[1,true,null]}');)");
}

TEST(ScriptTemplateTest, InsertedTextIsNotScannedAgain) {
  // A value or nested script that contains a placeholder name stays as it is.
  ScriptTemplate script("__RAW_outer__ / __TEMPLATE_label__ / __TEMPLATE_os_name__");
  script.raw("outer", "keep __TEMPLATE_os_name__").value("label", "__RAW_outer__").value("os_name", "linux");
  EXPECT_EQ(render_ok(script),
            R"(keep __TEMPLATE_os_name__ / JSON.parse('"__RAW_outer__"') / JSON.parse('"linux"'))");
}

TEST(ScriptTemplateTest, UnknownPlaceholdersAndLookalikesStay) {
  ScriptTemplate script("___TEMPLATE_a__ __TEMPLATE_b__ __TEMPLATE_ab__ __RAW_a__x __ _");
  script.value("a", 1).value("ab", 2);
  EXPECT_EQ(render_ok(script), "_JSON.parse('1') __TEMPLATE_b__ JSON.parse('2') __RAW_a__x __ _");
}

TEST(ScriptTemplateTest, LaterValueForTheSameNameWins) {
  ScriptTemplate script("__TEMPLATE_a__ __RAW_b__");
  script.value("a", 1).value("a", 2).raw("b", "x").raw("b", "y");
  EXPECT_EQ(render_ok(script), "JSON.parse('2') y");
}

TEST(ScriptTemplateTest, ValueThatCannotBeSerialisedIsAnError) {
  ScriptTemplate script("x = __TEMPLATE_v__;");
  script.value("v", kInvalidUtf8);
  auto rendered = script.render();
  ASSERT_FALSE(rendered.ok());
  EXPECT_NE(rendered.error().message.find("__TEMPLATE_v__"), std::string::npos) << rendered.error().message;

  EXPECT_FALSE(render_invoke_initialization(kKey, kInvalidUtf8).ok());
  EXPECT_FALSE(drag_region_script(kInvalidUtf8).ok());
}

BridgeScriptInputs sample_inputs() {
  BridgeScriptInputs inputs;
  inputs.webview_label = "main";
  inputs.window_label = "main";
  inputs.os_name = "linux";
  auto invoke = render_invoke_initialization(kKey, "linux");
  EXPECT_TRUE(invoke.ok());
  inputs.invoke_initialization = invoke.ok() ? *invoke : std::string();
  auto drag = drag_region_script("linux");
  EXPECT_TRUE(drag.ok());
  inputs.group_scripts = {path_constants_script(), listener_removal_script(), drag.ok() ? *drag : std::string(),
                          print_override_script()};
  return inputs;
}

std::vector<platform::UserScript> build_ok(const BridgeScriptInputs& inputs) {
  auto set = build_bridge_script_set(inputs);
  EXPECT_TRUE(set.ok()) << set.error().debug();
  return set.ok() ? *set : std::vector<platform::UserScript>{};
}

TEST(BridgeScriptSetTest, EntriesComeInExecutionOrderAllMainFrameOnly) {
  BridgeScriptInputs inputs = sample_inputs();
  inputs.extra_scripts = {"extra_one();", "extra_two();"};
  const auto set = build_ok(inputs);
  ASSERT_EQ(set.size(), 10u);
  for (const auto& entry : set) EXPECT_TRUE(entry.main_frame_only);

  EXPECT_NE(set[0].source.find("'isShell'"), std::string::npos);
  EXPECT_EQ(set[1].source, inputs.invoke_initialization);
  EXPECT_NE(set[2].source.find("'metadata'"), std::string::npos);
  EXPECT_NE(set[3].source.find("'__SHELL_PATTERN__'"), std::string::npos);
  for (std::size_t i = 0; i < inputs.group_scripts.size(); ++i)
    EXPECT_EQ(set[4 + i].source, "(function () { " + inputs.group_scripts[i] + " })();") << i;
  EXPECT_EQ(set[8].source, "extra_one();");
  EXPECT_EQ(set[9].source, "extra_two();");
}

TEST(BridgeScriptSetTest, BundleRunsPatternDispatcherCoreAndEventDispatchInOrder) {
  BridgeScriptInputs inputs = sample_inputs();
  for (bool freeze : {false, true}) {
    inputs.freeze_prototype = freeze;
    const std::string bundle = build_ok(inputs).at(3).source;
    const auto freeze_at = bundle.find("Object.freeze(Object.prototype)");
    const auto pattern_at = bundle.find("'__SHELL_PATTERN__'");
    const auto ipc_at = bundle.find("Object.defineProperty(internals, 'ipc'");
    const auto core_at = bundle.find("define('invoke', invoke)");
    const auto events_at = bundle.find("'__internal_unstable_listeners_function_id__'");
    EXPECT_EQ(freeze_at != std::string::npos, freeze);
    if (freeze) {
      EXPECT_LT(freeze_at, pattern_at);
    }
    EXPECT_LT(pattern_at, ipc_at);
    EXPECT_LT(ipc_at, core_at);
    EXPECT_LT(core_at, events_at);
    EXPECT_NE(events_at, std::string::npos);
    EXPECT_EQ(bundle.find("__RAW_"), std::string::npos);
    EXPECT_EQ(bundle.find("__TEMPLATE_"), std::string::npos);
  }
}

TEST(BridgeScriptSetTest, RenderedValuesReachTheirScripts) {
  BridgeScriptInputs inputs = sample_inputs();
  inputs.window_label = "win'dow";
  inputs.webview_label = "view\"1";
  const auto set = build_ok(inputs);
  EXPECT_NE(set[2].source.find(R"(label: "win'dow")"), std::string::npos) << set[2].source;
  EXPECT_NE(set[2].source.find(R"(label: "view\"1")"), std::string::npos) << set[2].source;
  EXPECT_EQ(count(set[3].source, R"(JSON.parse('{"pattern":"brownfield"}'))"), 1u);
  EXPECT_EQ(count(set[3].source, R"(const protocolScheme = JSON.parse('"http"'))"), 1u);
  EXPECT_EQ(count(set[3].source, R"(const osName = JSON.parse('"linux"'))"), 1u);
  EXPECT_EQ(count(set[3].source, R"(const isolationOrigin = JSON.parse('""'))"), 1u);

  inputs.use_https_scheme = true;
  EXPECT_EQ(count(build_ok(inputs)[3].source, R"(const protocolScheme = JSON.parse('"https"'))"), 1u);

  EXPECT_NE(path_constants_script().find(R"(sep: JSON.parse('"/"'), delimiter: JSON.parse('":"'))"),
            std::string::npos);
  EXPECT_NE(listener_removal_script().find("function unregisterListener(event, eventId)"), std::string::npos);
  EXPECT_EQ(listener_removal_script().find("__RAW_"), std::string::npos);
  EXPECT_NE(drag_region_script("macos")->find(R"(const osName = JSON.parse('"macos"'))"), std::string::npos);
  EXPECT_NE(print_override_script().find("'plugin:webview|print'"), std::string::npos);
  EXPECT_NE(ipc_definition_script().find("window.webkit.messageHandlers.ipc.postMessage(text)"),
            std::string::npos);
}

TEST(BridgeScriptSetTest, ZoomHotKeysComeLastAndOnlyWhenEnabled) {
  BridgeScriptInputs inputs = sample_inputs();
  inputs.extra_scripts = {"extra();"};
  const auto without = build_ok(inputs);
  for (const auto& entry : without) EXPECT_EQ(entry.source.find("set_webview_zoom"), std::string::npos);

  inputs.zoom_hotkeys_enabled = true;
  const auto with = build_ok(inputs);
  ASSERT_EQ(with.size(), without.size() + 1);
  EXPECT_NE(with.back().source.find("'plugin:webview|set_webview_zoom'"), std::string::npos);
  EXPECT_NE(with.back().source.find(R"(const osName = JSON.parse('"linux"'))"), std::string::npos);
  EXPECT_EQ(with[with.size() - 2].source, "extra();");
}

TEST(BridgeScriptSetTest, KeyAppearsOnlyInTheInvokeInitialization) {
  const auto invoke = render_invoke_initialization(kKey, "macos");
  ASSERT_TRUE(invoke.ok());
  EXPECT_EQ(count(*invoke, "const invokeKey = JSON.parse('\"" + kKey + "\"');"), 1u);
  EXPECT_EQ(count(*invoke, kKey), 1u);
  EXPECT_EQ(count(*invoke, R"(JSON.parse('"plugin:__SHELL_CHANNEL__|fetch"'))"), 1u);
  EXPECT_EQ(count(*invoke, "function processIpcMessage(message)"), 1u);
  EXPECT_EQ(invoke->find("__RAW_"), std::string::npos);

  BridgeScriptInputs inputs = sample_inputs();
  inputs.zoom_hotkeys_enabled = true;
  inputs.freeze_prototype = true;
  const auto set = build_ok(inputs);
  for (std::size_t i = 0; i < set.size(); ++i)
    EXPECT_EQ(set[i].source.find(kKey) != std::string::npos, i == 1) << i;
  EXPECT_EQ(ipc_definition_script().find(kKey), std::string::npos);
}

TEST(BridgeScriptSetTest, LabelOrOsNameThatCannotBeSerialisedFailsTheSet) {
  for (int which = 0; which < 3; ++which) {
    BridgeScriptInputs inputs = sample_inputs();
    inputs.zoom_hotkeys_enabled = true;
    (which == 0 ? inputs.window_label : which == 1 ? inputs.webview_label : inputs.os_name) = kInvalidUtf8;
    EXPECT_FALSE(build_bridge_script_set(inputs).ok()) << which;
  }
}

}  // namespace
}  // namespace kelmora::bridge
