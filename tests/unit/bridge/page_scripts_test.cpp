/*
 * Checks the page scripts at three levels: how a template fills its placeholders, which entries
 * the script set holds and in what order, and how the rendered scripts behave in node. Set tests
 * take valid sample inputs, change a field and build the set; the invoke initialization is
 * rendered beforehand, as it is one of those inputs and the one place that receives the key. For
 * the node test, several sets are rendered to a JSON file, which the harness loads into fresh
 * script contexts, and the verdict comes back as printed text.
 */
#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kelmora::bridge {
namespace {

// Has the 20 characters of a generated key. It contains no quote or backslash, so JSON and script
// escaping leave it unchanged and a plain text search finds it in a rendered script.
const std::string kKey = "K3y.0f-tw3nty/ch4rs!";
// The bytes 0xff and 0xfe cannot occur in UTF-8, so writing this text as JSON in strict mode
// fails. The tests use it to drive rendering into its error path.
const std::string kInvalidUtf8 = "ma\xff\xfe";

// Returns an empty string after a failed render, so the caller's comparison fails too instead of
// reading a missing value. The check is an EXPECT because the ASSERT macros return without a
// value, which a function with a result cannot do.
std::string render_ok(const ScriptTemplate& script) {
  auto rendered = script.render();
  EXPECT_TRUE(rendered.ok()) << rendered.error().debug();
  return rendered.ok() ? *rendered : std::string();
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". The tests rely on it to prove that a text occurs exactly once, which a simple find
// cannot show.
std::size_t count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) ++n;
  return n;
}

// The text is read twice, first by the engine as a single-quoted literal and then by JSON.parse,
// so it needs a second layer of escaping. A JSON string with two backslashes gets four in the
// literal; the engine reads them as two, and JSON.parse as one. Double quotes need nothing, as
// they do not end a single-quoted literal.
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
      // Line breaks between tokens and the two separators that ended string
      // literals in older engines are written as escapes.
      {"[1,\n2,\r\n3]", R"(JSON.parse('[1,\n2,\r\n3]'))"},
      {"\"a\u2028b\u2029c\u2027\"", R"(JSON.parse('"a\u2028b\u2029c)"
                                    "\u2027"
                                    R"("'))"},
  };
  // The input is not checked for being JSON: empty text simply gives an empty literal. U+2027 is
  // among the cases because it shares its first two UTF-8 bytes, e2 80, with the two separators; a
  // match on those bytes alone would escape it as well.
  for (const auto& c : cases) EXPECT_EQ(json_parse_expression(c.json), c.expected) << c.json;
}

TEST(ScriptTemplateTest, ReplacesEveryOccurrenceOfEachPlaceholder) {
  // A TEMPLATE placeholder receives a value as a JSON.parse expression, so the number 7 becomes
  // JSON.parse('7'). A RAW placeholder receives its text unchanged, which is how one script is
  // nested in another. Each setter returns the template, so calls can be chained.
  ScriptTemplate script("a(__TEMPLATE_os_name__); b(__TEMPLATE_os_name__); __RAW_body__ __RAW_body__ __TEMPLATE_n__");
  script.value("os_name", "macos").value("n", 7).raw("body", "f();");
  EXPECT_EQ(render_ok(script), R"(a(JSON.parse('"macos"')); b(JSON.parse('"macos"')); f(); f(); JSON.parse('7'))");
}

TEST(ScriptTemplateTest, ValuesAreSerialisedAsJsonAndEscaped) {
  ScriptTemplate script("x = __TEMPLATE_v__;");
  // The single backslash in the value is doubled by JSON and doubled again for the script literal,
  // which makes four. The single quote is untouched by JSON and gets one backslash from the
  // literal.
  script.value("v", nlohmann::json{{"k", "it's a \\ path"}, {"list", {1, true, nullptr}}});
  EXPECT_EQ(render_ok(script), R"(x = JSON.parse('{"k":"it\'s a \\\\ path","list":[1,true,null]}');)");
}

TEST(ScriptTemplateTest, InsertedTextIsNotScannedAgain) {
  // A value or nested script that contains a placeholder name stays as it is.
  ScriptTemplate script("__RAW_outer__ / __TEMPLATE_label__ / __TEMPLATE_os_name__");
  // All three names are registered, so a second look at inserted text would find something to
  // replace. With one replacement pass per name, the result would also depend on the order of the
  // passes.
  script.raw("outer", "keep __TEMPLATE_os_name__").value("label", "__RAW_outer__").value("os_name", "linux");
  EXPECT_EQ(render_ok(script), R"(keep __TEMPLATE_os_name__ / JSON.parse('"__RAW_outer__"') / JSON.parse('"linux"'))");
}

TEST(ScriptTemplateTest, UnknownPlaceholdersAndLookalikesStay) {
  // The first piece has one underscore too many: it stays, and the match begins at the next
  // character. The name b has no value, and ab must not be taken for a. The name a was set as a
  // value, so its RAW form is still unknown and stays too. The loose underscores at the end begin
  // no placeholder.
  ScriptTemplate script("___TEMPLATE_a__ __TEMPLATE_b__ __TEMPLATE_ab__ __RAW_a__x __ _");
  script.value("a", 1).value("ab", 2);
  EXPECT_EQ(render_ok(script), "_JSON.parse('1') __TEMPLATE_b__ JSON.parse('2') __RAW_a__x __ _");
}

TEST(ScriptTemplateTest, LaterValueForTheSameNameWins) {
  ScriptTemplate script("__TEMPLATE_a__ __RAW_b__");
  // Setting a name again replaces its earlier text, for values and raw text alike, and adds
  // nothing beside it.
  script.value("a", 1).value("a", 2).raw("b", "x").raw("b", "y");
  EXPECT_EQ(render_ok(script), "JSON.parse('2') y");
}

TEST(ScriptTemplateTest, ValueThatCannotBeSerialisedIsAnError) {
  ScriptTemplate script("x = __TEMPLATE_v__;");
  script.value("v", kInvalidUtf8);
  auto rendered = script.render();
  ASSERT_FALSE(rendered.ok());
  // The message names the placeholder, so a failed render can be traced to the value that caused
  // it.
  EXPECT_NE(rendered.error().message.find("__TEMPLATE_v__"), std::string::npos) << rendered.error().message;

  // Both functions must hand a failed render on to their caller as an error result, whether the
  // bad text is the only value or comes together with a good key.
  EXPECT_FALSE(render_invoke_initialization(kKey, kInvalidUtf8).ok());
  EXPECT_FALSE(drag_region_script(kInvalidUtf8).ok());
}

// Gives a complete set of inputs that renders without error, for tests to change one field at a
// time. The OS name goes in at three places: the field itself, the invoke initialization and the
// drag script. The last two are already rendered text, so changing os_name afterwards does not
// reach them; a test that needs another OS throughout has to render both again.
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
  // The positions matter to other code here: the order test expects script i at entry 4 + i of the
  // set, and page_sets replaces the drag script by its index 2.
  inputs.group_scripts = {path_constants_script(), listener_removal_script(), drag.ok() ? *drag : std::string(),
                          print_override_script()};
  return inputs;
}

// Returns an empty list when the build fails, after reporting the error. A caller that goes on to
// index the result therefore has to check the size first or use at(), which throws instead of
// reading past the end.
std::vector<platform::UserScript> build_ok(const BridgeScriptInputs& inputs) {
  auto set = build_bridge_script_set(inputs);
  EXPECT_TRUE(set.ok()) << set.error().debug();
  return set.ok() ? *set : std::vector<platform::UserScript>{};
}

TEST(BridgeScriptSetTest, EntriesComeInExecutionOrderAllMainFrameOnly) {
  BridgeScriptInputs inputs = sample_inputs();
  inputs.extra_scripts = {"extra_one();", "extra_two();"};
  const auto set = build_ok(inputs);
  // Four fixed entries, four group scripts and two extra scripts. This one is fatal because the
  // checks below index up to 9.
  ASSERT_EQ(set.size(), 10u);
  for (const auto& entry : set) EXPECT_TRUE(entry.main_frame_only);

  EXPECT_NE(set[0].source.find("'isShell'"), std::string::npos);
  // The invoke initialization is passed through unchanged, with no wrapper and no second
  // rendering, so it can be compared with the input as a whole.
  EXPECT_EQ(set[1].source, inputs.invoke_initialization);
  EXPECT_NE(set[2].source.find("'metadata'"), std::string::npos);
  EXPECT_NE(set[3].source.find("'__SHELL_PATTERN__'"), std::string::npos);
  // Each group script runs inside a function of its own. Scripts of one page share the top-level
  // scope, where declaring the same const twice is an error, so the wrapper keeps their names
  // apart.
  for (std::size_t i = 0; i < inputs.group_scripts.size(); ++i)
    EXPECT_EQ(set[4 + i].source, "(function () { " + inputs.group_scripts[i] + " })();") << i;
  // Extra scripts go in without a wrapper and in the order given, so their top-level declarations
  // are visible to later scripts.
  EXPECT_EQ(set[8].source, "extra_one();");
  EXPECT_EQ(set[9].source, "extra_two();");
}

TEST(BridgeScriptSetTest, BundleRunsPatternDispatcherCoreAndEventDispatchInOrder) {
  BridgeScriptInputs inputs = sample_inputs();
  // Runs with both settings, so that the optional freeze is shown to change neither the presence
  // nor the order of the other parts.
  for (bool freeze : {false, true}) {
    inputs.freeze_prototype = freeze;
    const std::string bundle = build_ok(inputs).at(3).source;
    // Each position is that of a text typical of one part of the bundle. They are compared as
    // offsets, so the test needs no knowledge of what lies between the parts.
    const auto freeze_at = bundle.find("Object.freeze(Object.prototype)");
    const auto pattern_at = bundle.find("'__SHELL_PATTERN__'");
    const auto ipc_at = bundle.find("Object.defineProperty(internals, 'ipc'");
    const auto core_at = bundle.find("define('invoke', invoke)");
    const auto events_at = bundle.find("'__internal_unstable_listeners_function_id__'");
    // Comparing the two flags covers both directions: the freeze must be there when asked for and
    // absent otherwise.
    EXPECT_EQ(freeze_at != std::string::npos, freeze);
    if (freeze) {
      // The freeze has to come before the first part of the bundle, so that what follows already
      // runs with the frozen prototype.
      EXPECT_LT(freeze_at, pattern_at);
    }
    EXPECT_LT(pattern_at, ipc_at);
    EXPECT_LT(ipc_at, core_at);
    EXPECT_LT(core_at, events_at);
    // A missing text gives npos, the largest possible offset, which would satisfy the last
    // comparison above. Once this one is known to be found, the chain of smaller offsets proves
    // that the others were found as well.
    EXPECT_NE(events_at, std::string::npos);
    // A leftover marker would mean that a part of the bundle was nested or rendered without one of
    // its values.
    EXPECT_EQ(bundle.find("__RAW_"), std::string::npos);
    EXPECT_EQ(bundle.find("__TEMPLATE_"), std::string::npos);
  }
}

TEST(BridgeScriptSetTest, RenderedValuesReachTheirScripts) {
  BridgeScriptInputs inputs = sample_inputs();
  // The two labels differ here, unlike in the sample inputs, so a swap of window and web view
  // would show. Each also holds one kind of quote to test the escaping.
  inputs.window_label = "win'dow";
  inputs.webview_label = "view\"1";
  const auto set = build_ok(inputs);
  // The metadata script writes labels as plain double-quoted JSON strings, not as JSON.parse
  // expressions. The single quote therefore stays as it is, while the double quote in the other
  // label gets a backslash.
  EXPECT_NE(set[2].source.find(R"(label: "win'dow")"), std::string::npos) << set[2].source;
  EXPECT_NE(set[2].source.find(R"(label: "view\"1")"), std::string::npos) << set[2].source;
  // Counting exactly one also rules out that a value was inserted at a second place.
  EXPECT_EQ(count(set[3].source, R"(JSON.parse('{"pattern":"brownfield"}'))"), 1u);
  EXPECT_EQ(count(set[3].source, R"(const protocolScheme = JSON.parse('"http"'))"), 1u);
  EXPECT_EQ(count(set[3].source, R"(const osName = JSON.parse('"linux"'))"), 1u);

  inputs.use_https_scheme = true;
  EXPECT_EQ(count(build_ok(inputs)[3].source, R"(const protocolScheme = JSON.parse('"https"'))"), 1u);

  EXPECT_NE(path_constants_script().find(R"(sep: JSON.parse('"/"'), delimiter: JSON.parse('":"'))"), std::string::npos);
  EXPECT_NE(listener_removal_script().find("function unregisterListener(event, eventId)"), std::string::npos);
  EXPECT_EQ(listener_removal_script().find("__RAW_"), std::string::npos);
  // The drag script takes its OS name as an argument and not from the set inputs, so it is checked
  // with a name that differs from the sample.
  EXPECT_NE(drag_region_script("macos")->find(R"(const osName = JSON.parse('"macos"'))"), std::string::npos);
  EXPECT_NE(print_override_script().find("'plugin:webview|print'"), std::string::npos);
  EXPECT_NE(ipc_definition_script().find("handlers.ipc"), std::string::npos);
}

TEST(BridgeScriptSetTest, ZoomHotKeysComeLastAndOnlyWhenEnabled) {
  BridgeScriptInputs inputs = sample_inputs();
  inputs.extra_scripts = {"extra();"};
  const auto without = build_ok(inputs);
  // The option is off in the sample inputs, so this also pins down its default.
  for (const auto& entry : without) EXPECT_EQ(entry.source.find("set_webview_zoom"), std::string::npos);

  inputs.zoom_hotkeys_enabled = true;
  const auto with = build_ok(inputs);
  // Enabling zoom adds one entry and removes none. It goes to the very end, after the extra
  // scripts, so the entry before it must still be the extra one.
  ASSERT_EQ(with.size(), without.size() + 1);
  EXPECT_NE(with.back().source.find("'plugin:webview|set_webview_zoom'"), std::string::npos);
  EXPECT_NE(with.back().source.find(R"(const osName = JSON.parse('"linux"'))"), std::string::npos);
  EXPECT_EQ(with[with.size() - 2].source, "extra();");
}

TEST(BridgeScriptSetTest, KeyAppearsOnlyInTheInvokeInitialization) {
  const auto invoke = render_invoke_initialization(kKey, "macos");
  ASSERT_TRUE(invoke.ok());
  EXPECT_EQ(count(*invoke, "const invokeKey = JSON.parse('\"" + kKey + "\"');"), 1u);
  // Together with the check above, a total of one means that the declaration is the only place in
  // this script that holds the key.
  EXPECT_EQ(count(*invoke, kKey), 1u);
  EXPECT_EQ(count(*invoke, R"(JSON.parse('"plugin:__SHELL_CHANNEL__|fetch"'))"), 1u);
  EXPECT_EQ(count(*invoke, "function processIpcMessage(message)"), 1u);
  EXPECT_EQ(invoke->find("__RAW_"), std::string::npos);

  // Turns on both optional parts, so that the search for the key covers them too.
  BridgeScriptInputs inputs = sample_inputs();
  inputs.zoom_hotkeys_enabled = true;
  inputs.freeze_prototype = true;
  const auto set = build_ok(inputs);
  // The comparison of flags demands the key in entry 1, the invoke initialization, and forbids it
  // in each other entry. A script that needs the key in future has to get it through that entry or
  // this fails.
  for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(set[i].source.find(kKey) != std::string::npos, i == 1) << i;
  // The host's own definition script is not part of the set, so it is searched separately.
  EXPECT_EQ(ipc_definition_script().find(kKey), std::string::npos);
}

TEST(BridgeScriptSetTest, LabelOrOsNameThatCannotBeSerialisedFailsTheSet) {
  // One field at a time gets the bad text, in the order window label, web view label and OS name,
  // so an error in one cannot hide that another is ignored. The printed number tells which one was
  // accepted.
  for (int which = 0; which < 3; ++which) {
    BridgeScriptInputs inputs = sample_inputs();
    // Includes the zoom script in the set, which also takes the OS name, so that its rendering is
    // covered when the OS name is the bad field.
    inputs.zoom_hotkeys_enabled = true;
    (which == 0 ? inputs.window_label : which == 1 ? inputs.webview_label : inputs.os_name) = kInvalidUtf8;
    EXPECT_FALSE(build_bridge_script_set(inputs).ok()) << which;
  }
}

// Builds the data file for the node harness: the key it expects in request headers, the host
// script it runs first in each page, and under sets a list of script sources for each named
// configuration. The member names and set names are read by the harness, so a rename has to be
// made on both sides.
nlohmann::json page_sets() {
  nlohmann::json sets = nlohmann::json::object();
  // Has no result, because ASSERT_TRUE leaves the function with a bare return. After a failed
  // render the set is simply absent from the object, and the test that called page_sets still
  // reports the failure.
  auto add = [&](const std::string& name, const std::string& os, bool zoom, config::Pattern::Kind pattern) {
    BridgeScriptInputs inputs = sample_inputs();
    inputs.os_name = os;
    // Rendered anew for each OS, since the sample inputs carry both scripts as finished linux
    // text.
    auto invoke = render_invoke_initialization(kKey, os);
    auto drag = drag_region_script(os);
    ASSERT_TRUE(invoke.ok() && drag.ok());
    inputs.invoke_initialization = *invoke;
    inputs.group_scripts[2] = *drag;
    inputs.zoom_hotkeys_enabled = zoom;
    inputs.pattern.kind = pattern;
    nlohmann::json list = nlohmann::json::array();
    // Just the source text is kept, in set order. The harness runs the list from front to back in
    // one context, as a page would, so this order decides what each script finds already defined.
    for (const auto& entry : build_ok(inputs)) list.push_back(entry.source);
    sets[name] = list;
  };
  // The first three differ only in the OS name. It decides the URL form, and in the drag script
  // when a double click maximizes: at the second press on linux, but on macos at the release, and
  // only at the position of the press.
  add("linux", "linux", false, config::Pattern::Kind::Brownfield);
  add("macos", "macos", false, config::Pattern::Kind::Brownfield);
  add("windows", "windows", false, config::Pattern::Kind::Brownfield);
  // Used to check the hot keys and the ctrl wheel. Starting from 1, two steps up give 1.2 and 1.4,
  // the 0 key returns to 1, and six steps down end at 0.2 after four and stay there. Going up, the
  // level stops at 10.
  add("linux_zoom", "linux", true, config::Pattern::Kind::Brownfield);
  // The harness sends one command from this page and expects it to be dropped: no fetch, no script
  // message and one line on the error console.
  add("isolation", "linux", false, config::Pattern::Kind::Isolation);
  // Each inner list is a pair that starts with a string, which makes the JSON library build an
  // object here and not an array.
  return {{"key", kKey}, {"host", ipc_definition_script()}, {"sets", sets}};
}

// Runs the rendered scripts under node in a bare script context with a stub
// window, document and network, and checks what a page sees: the globals and
// their attributes, the URL builder, invoke over the scheme and its fallback
// to script messages, the callback registry, event dispatch, the drag-region
// decisions and the zoom keys. The real engine is tested elsewhere; this
// catches logic faults without a display.
constexpr std::string_view kNodeHarness = R"js('use strict';
// Runs the rendered page scripts in a bare script context with a stub
// window, document and network, and checks what a page would see.
const vm = require('vm');
const SETS = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));
const KEY = SETS.key;

const failures = [];
// The page scripts do not observe the refusals of their own requests (drag,
// print, zoom), so those rejections go unhandled, as they would in a page.
const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(String(reason)));

function check(condition, what) {
  if (!condition) failures.push(what);
}
function eq(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) failures.push(what + ': got ' + a + ', want ' + e);
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function errorReply(text) {
  return new Response(JSON.stringify(text), {
    headers: { 'Shell-Response': 'error', 'Content-Type': 'application/json' }
  });
}

// One page load: a fresh global with the host's own script and then every
// entry of the named script set, in order.
function newPage(setName, options = {}) {
  const page = {
    fetches: [],
    messages: [],
    warnings: [],
    errors: [],
    listeners: { document: {}, window: {} },
    fetchImpl: (url) => Promise.resolve(errorReply('Command ' + decodeURIComponent(url.slice(16)) + ' not allowed by ACL'))
  };
  const sandbox = {
    console: {
      warn: (...args) => page.warnings.push(args.map(String).join(' ')),
      error: (...args) => page.errors.push(args.map(String).join(' ')),
      log: () => {}
    },
    crypto: options.crypto || require('crypto').webcrypto,
    Headers,
    Response,
    setInterval,
    clearInterval,
    setTimeout,
    fetch: (url, init) => {
      page.fetches.push({ url, init });
      return page.fetchImpl(url, init);
    },
    webkit: { messageHandlers: { ipc: { postMessage: (text) => page.messages.push(text) } } },
    addEventListener: (type, fn) => (page.listeners.window[type] = page.listeners.window[type] || []).push(fn),
    document: {
      addEventListener: (type, fn) => (page.listeners.document[type] = page.listeners.document[type] || []).push(fn)
    }
  };
  const context = vm.createContext(sandbox);
  page.run = (code) => vm.runInContext(code, context);
  page.run(`
    globalThis.window = globalThis;
    // Elements and events as the engine has them: state read through
    // methods and getters of their prototypes.
    globalThis.Element = class Element {
      constructor(tagName, attributes) { this.tag = tagName; this.attributes = attributes || {}; }
      get tagName() { return this.tag; }
      getAttribute(name) {
        return Object.prototype.hasOwnProperty.call(this.attributes, name) ? this.attributes[name] : null;
      }
    };
    globalThis.HTMLElement = class HTMLElement extends Element {};
    globalThis.Event = class Event {
      constructor(init) { this.init = init; }
      composedPath() { return this.init.composedPath ? this.init.composedPath() : []; }
      preventDefault() { this.init.preventDefault(); }
      stopImmediatePropagation() { this.init.stopImmediatePropagation(); }
    };
    globalThis.UIEvent = class UIEvent extends Event { get detail() { return this.init.detail; } };
    globalThis.MouseEvent = class MouseEvent extends UIEvent {
      get button() { return this.init.button; }
      get clientX() { return this.init.clientX; }
      get clientY() { return this.init.clientY; }
      get ctrlKey() { return !!this.init.ctrlKey; }
    };
    globalThis.WheelEvent = class WheelEvent extends MouseEvent { get deltaY() { return this.init.deltaY; } };
    globalThis.KeyboardEvent = class KeyboardEvent extends UIEvent {
      get key() { return this.init.key; }
      get ctrlKey() { return !!this.init.ctrlKey; }
      get metaKey() { return !!this.init.metaKey; }
    };
  `);
  page.run(SETS.host);
  for (const script of SETS.sets[setName]) page.run(script);
  page.window = page.run('window');
  page.internals = page.window.__SHELL_INTERNALS__;
  page.fire = (target, type, event) => {
    let stopped = false;
    let prevented = false;
    const full = Object.assign(
      {
        button: 0,
        detail: 1,
        clientX: 10,
        clientY: 20,
        preventDefault: () => (prevented = true),
        stopImmediatePropagation: () => (stopped = true)
      },
      event
    );
    const kind = type === 'keydown' ? 'KeyboardEvent' : type === 'mousewheel' ? 'WheelEvent' : 'MouseEvent';
    const made = new (page.run(kind))(full);
    for (const listener of page.listeners[target][type] || []) {
      if (stopped) break;
      listener(made);
    }
    return { stopped, prevented };
  };
  return page;
}

function header(fetchCall, name) {
  return new Headers(fetchCall.init.headers).get(name);
}

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (reason) {
    return { rejected: reason };
  }
}

async function globals() {
  const page = newPage('linux');
  const w = page.window;
  const fixed = { writable: false, enumerable: false, configurable: false };
  function attributes(object, name) {
    const d = Object.getOwnPropertyDescriptor(object, name);
    return d && { writable: d.writable, enumerable: d.enumerable, configurable: d.configurable };
  }
  eq(w.isShell, true, 'isShell');
  for (const [object, name] of [
    [w, 'isShell'],
    [w, '__SHELL_INTERNALS__'],
    [w, 'ipc'],
    [w, '__internal_unstable_listeners_function_id__'],
    [w, '__SHELL_EVENT_PLUGIN_INTERNALS__'],
    ...[
      'plugins', 'postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc', 'convertFileSrc', 'transformCallback',
      'unregisterCallback', 'runCallback', 'callbacks', 'invoke'
    ].map((name) => [page.internals, name]),
    [page.internals.plugins, 'path']
  ]) {
    eq(attributes(object, name), fixed, 'attributes of ' + name);
  }
  eq(
    page.run(`'use strict';
      const results = [];
      for (const attempt of [
        () => { window.__SHELL_INTERNALS__ = {}; },
        () => { window.isShell = false; },
        () => { window.__SHELL_INTERNALS__.invoke = null; },
        () => { delete window.__SHELL_INTERNALS__.invoke; },
        () => { window.ipc.postMessage = null; },
        () => { window.__SHELL_INTERNALS__.__SHELL_PATTERN__.pattern = 'x'; }
      ]) {
        try { attempt(); results.push('allowed'); } catch (e) { results.push(e instanceof TypeError ? 'refused' : String(e)); }
      }
      results;`),
    ['refused', 'refused', 'refused', 'refused', 'refused', 'refused'],
    'strict-mode changes to the bridge'
  );
  // (A script context's global reports deletes as done without doing them,
  // so the global's deletion is checked by its presence afterwards.)
  page.run('delete window.__SHELL_INTERNALS__; delete window.isShell;');
  check(page.window.__SHELL_INTERNALS__ === page.internals && page.window.isShell === true, 'globals survive delete');
  check(typeof page.internals.invoke === 'function', 'invoke still there');
  eq(page.internals.__SHELL_PATTERN__, { pattern: 'brownfield' }, 'pattern');
  check(Object.isFrozen(page.internals.ipc), 'ipc is frozen');
  eq(page.internals.metadata, { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } }, 'metadata');
  eq(page.internals.plugins.path, { sep: '/', delimiter: ':' }, 'path constants');
  check(typeof w.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener === 'function', 'unregisterListener');
  check(!('__internal_unstable_listeners_object_id__' in w), 'no listener registry at load');
  check(!JSON.stringify(Object.getOwnPropertyNames(page.internals)).includes(KEY), 'key is no member name');

  w.ipc.postMessage('text');
  eq(page.messages, ['text'], 'window.ipc.postMessage forwards to the message handler');
  eq(page.warnings.concat(page.errors), [], 'no console output at load');
}

async function convertFileSrc() {
  const cases = [
    ['linux', ['a b/x'], 'asset://localhost/a%20b%2Fx'],
    ['linux', ['plugin:window|start_dragging', 'ipc'], 'ipc://localhost/plugin%3Awindow%7Cstart_dragging'],
    ['macos', ['a b/x', 'shell'], 'shell://localhost/a%20b%2Fx'],
    ['windows', ['a b/x'], 'http://asset.localhost/a%20b%2Fx']
  ];
  for (const [set, args, expected] of cases) {
    eq(newPage(set).internals.convertFileSrc(...args), expected, 'convertFileSrc on ' + set + ' of ' + args);
  }
}

async function invokeOverScheme() {
  const page = newPage('linux');
  const result = await outcome(page.internals.invoke('plugin:window|start_dragging'));
  eq(result, { rejected: 'Command plugin:window|start_dragging not allowed by ACL' }, 'refusal rejects the promise');
  eq(page.fetches.length, 1, 'one fetch');
  const call = page.fetches[0];
  eq(call.url, 'ipc://localhost/plugin%3Awindow%7Cstart_dragging', 'request URL');
  eq(call.init.method, 'POST', 'method');
  eq(call.init.body, '{}', 'no payload sends an empty object');
  eq(header(call, 'Content-Type'), 'application/json', 'JSON content type');
  eq(header(call, 'Shell-Invoke-Key'), KEY, 'key header');
  check(/^\d+$/.test(header(call, 'Shell-Callback')) && /^\d+$/.test(header(call, 'Shell-Error')), 'id headers');
  check(header(call, 'Shell-Callback') !== header(call, 'Shell-Error'), 'two ids');
  eq(page.internals.callbacks.size, 0, 'both callbacks gone after the reply');

  const bytes = page.run('new Uint8Array([1, 2, 255])');
  page.internals.invoke('cmd', bytes).catch(() => {});
  const array = page.run('[4, 5]');
  page.internals.invoke('cmd', array).catch(() => {});
  page.internals
    .invoke('cmd', { a: 1 }, { headers: { 'Shell-Invoke-Key': 'forged', 'content-type': 'text/plain', 'X-Extra': 'yes' } })
    .catch(() => {});
  const tagged = page.run(`({ x: { __SHELL_TO_IPC_KEY__() { return 'converted'; } }, ab: new ArrayBuffer(2),
    m: new Map([['k', new Uint8Array([7])]]) })`);
  page.internals.invoke('cmd', tagged).catch(() => {});
  await settle();
  const [raw, list, withHeaders, converted] = page.fetches.slice(1);
  check(raw.init.body === bytes, 'Uint8Array body sent unchanged');
  eq(header(raw, 'Content-Type'), 'application/octet-stream', 'bytes content type');
  eq(Array.from(list.init.body), [4, 5], 'array body as its byte values');
  eq(header(list, 'Content-Type'), 'application/octet-stream', 'array content type');
  eq(header(withHeaders, 'Shell-Invoke-Key'), KEY, 'option header cannot replace the key');
  eq(header(withHeaders, 'Content-Type'), 'application/json', 'option header cannot replace the content type');
  eq(header(withHeaders, 'X-Extra'), 'yes', 'other option headers are kept');
  eq(converted.init.body, '{"x":"converted","ab":[0,0],"m":{"k":[7]}}', 'JSON conversions');

  // A request that cannot be built rejects at once and leaves no callback.
  const unsendable = [
    ['invalid header name', () => page.internals.invoke('cmd', {}, { headers: { 'bad name': 'v' } })],
    ['cyclic payload', () => page.internals.invoke('cmd', page.run('const o = {}; o.self = o; o'))]
  ];
  for (const [what, send] of unsendable) {
    const result = await outcome(send());
    eq(result.rejected && result.rejected.name, 'TypeError', what + ' rejects');
  }
  eq(page.fetches.length, 5, 'nothing sent for requests that cannot be built');
  eq(page.internals.callbacks.size, 0, 'no callbacks left behind');

  // Only a real ArrayBuffer or view goes out as itself: an object dressed up
  // as one (in a page, a Blob whose prototype was changed) goes as JSON text.
  const disguised = page.run('Object.setPrototypeOf({ a: 1 }, ArrayBuffer.prototype)');
  page.internals.invoke('cmd', disguised).catch(() => {});
  page.internals.invoke('cmd', page.run('new ArrayBuffer(3)')).catch(() => {});
  await settle();
  const [dressed, real] = page.fetches.slice(5);
  eq(typeof dressed.init.body, 'string', 'a disguised buffer is sent as text');
  eq(header(dressed, 'Content-Type'), 'application/json', 'a disguised buffer is JSON');
  eq(header(real, 'Content-Type'), 'application/octet-stream', 'a real buffer is bytes');
}

async function replies() {
  const cases = [
    ['ok', 'application/json', '{"a":[1]}', { resolved: { a: [1] } }],
    ['ok', 'application/json, text/plain', '"first type counts"', { resolved: 'first type counts' }],
    ['ok', 'text/plain', 'plain', { resolved: 'plain' }],
    ['error', 'text/plain', 'missing Origin header', { rejected: 'missing Origin header' }],
    [null, 'application/json', '"no Shell-Response"', { rejected: 'no Shell-Response' }],
    ['ok', 'application/octet-stream', 'AB', { resolved: [65, 66] }],
    ['ok', null, 'C', { resolved: [67] }]
  ];
  for (const [response, type, body, expected] of cases) {
    const page = newPage('linux');
    const headers = {};
    if (response) headers['Shell-Response'] = response;
    page.fetchImpl = () => {
      const reply = new Response(body, { headers });
      if (type) reply.headers.set('Content-Type', type);
      else reply.headers.delete('Content-Type');
      return Promise.resolve(reply);
    };
    const result = await outcome(page.internals.invoke('cmd'));
    if (result.resolved instanceof ArrayBuffer) result.resolved = Array.from(new Uint8Array(result.resolved));
    eq(result, expected, 'reply ' + response + ' ' + type);
    eq(page.messages.length, 0, 'no fallback for reply ' + type);
  }
}

async function fallback() {
  const failing = [
    ['fetch fails', () => Promise.reject(new TypeError('Load failed'))],
    ['body unreadable', () => Promise.resolve(new Response('not json', { headers: { 'Content-Type': 'application/json' } }))]
  ];
  for (const [what, fetchImpl] of failing) {
    const page = newPage('linux');
    page.fetchImpl = fetchImpl;
    const payload = page.run(`({ m: new Map([['k', 1]]), b: new Uint8Array([1, 2]) })`);
    const first = page.internals.invoke('plugin:webview|print', payload, { headers: { 'X-H': 'v' } });
    await settle();
    eq(page.fetches.length, 1, what + ': one fetch');
    eq(page.warnings.length, 1, what + ': one warning');
    eq(page.messages.length, 1, what + ': request sent again as a script message');
    const message = JSON.parse(page.messages[0]);
    eq(
      message,
      {
        cmd: 'plugin:webview|print',
        callback: message.callback,
        error: message.error,
        options: { headers: { 'X-H': 'v' }, customProtocolIpcBlocked: true },
        payload: { m: { k: 1 }, b: [1, 2] },
        __SHELL_INVOKE_KEY__: KEY
      },
      what + ': script message'
    );
    check(!page.warnings[0].includes(KEY), what + ': the warning holds no key');
    page.run(`window.__SHELL_INTERNALS__.runCallback(${message.callback}, 42)`);
    eq(await outcome(first), { resolved: 42 }, what + ': reply by script resolves');

    const second = page.internals.invoke('cmd', undefined, { headers: [['X-List', '1']] });
    await settle();
    eq(page.fetches.length, 1, what + ': no fetch after the switch');
    eq(page.warnings.length, 1, what + ': still one warning');
    const next = JSON.parse(page.messages[1]);
    eq(next.options, { headers: { 'X-List': '1' }, customProtocolIpcBlocked: true }, what + ': header list as object');
    eq(next.payload, {}, what + ': default payload');
    page.run(`window.__SHELL_INTERNALS__.runCallback(${next.error}, 'refused')`);
    eq(await outcome(second), { rejected: 'refused' }, what + ': error by script rejects');
  }

  // An exception in a page callback is not a transport failure: the request
  // is not sent a second time.
  const page = newPage('linux');
  page.fetchImpl = () => Promise.resolve(new Response('1', { headers: { 'Shell-Response': 'ok', 'Content-Type': 'application/json' } }));
  const id = page.internals.transformCallback(() => {
    throw new Error('page bug');
  }, true);
  page.internals.postMessage({ cmd: 'cmd', callback: id, error: 1, payload: {} });
  await settle();
  await settle();
  eq([page.fetches.length, page.messages.length, page.warnings.length], [1, 0, 0], 'throwing callback is not resent');
  check(unhandled.includes('Error: page bug'), 'the page bug surfaces as a rejection');
}

async function callbacks() {
  const page = newPage('linux');
  const seen = [];
  const once = page.internals.transformCallback((data) => seen.push(['once', data]), true);
  const many = page.internals.transformCallback((data) => seen.push(['many', data]));
  const empty = page.internals.transformCallback(undefined, true);
  page.internals.runCallback(once, 1);
  page.internals.runCallback(many, 2);
  page.internals.runCallback(many, 3);
  eq(page.internals.runCallback(empty, 4), undefined, 'callback without function');
  eq(seen, [['once', 1], ['many', 2], ['many', 3]], 'callbacks ran');
  eq(page.warnings, [], 'no warning yet');
  page.internals.runCallback(once, 5);
  eq(page.warnings.length, 1, 'a once-callback is gone after its first call');
  check(page.warnings[0].includes(String(once)) && page.warnings[0].includes('reloaded'), 'warning names the id');
  page.internals.unregisterCallback(many);
  page.internals.runCallback(many, 6);
  eq(page.warnings.length, 2, 'unregistered callback');
  check(Number.isInteger(many) && many >= 0 && many <= 0xffffffff, 'id is an unsigned 32-bit number');

  // A random source that repeats itself: an id still registered is drawn
  // again, so two requests in flight never share an id and each gets its
  // own reply. A freed id may be handed out again.
  const draws = [7, 7, 7, 9, 7];
  let fills = 0;
  const repeating = newPage('linux', { crypto: { getRandomValues: (array) => {
    fills++;
    for (let i = 0; i < array.length; i++) array[i] = draws.length ? draws.shift() : 100 + i;
    return array;
  } } });
  const replies = [];
  const first = repeating.internals.transformCallback((data) => replies.push(['first', data]), true);
  const second = repeating.internals.transformCallback((data) => replies.push(['second', data]), true);
  eq([first, second], [7, 9], 'an id in use is not handed out twice');
  repeating.internals.runCallback(second, 'b');
  repeating.internals.runCallback(first, 'a');
  eq(replies, [['second', 'b'], ['first', 'a']], 'each reply reaches its own callback');
  eq(repeating.internals.transformCallback(() => {}, true), 7, 'a freed id can be drawn again');
  eq(repeating.warnings, [], 'no reply went astray');
  // Ids come 64 to a call of the random source.
  const more = [];
  for (let i = 0; i < 59; i++) more.push(repeating.internals.transformCallback(() => {}, true));
  eq([fills, more[0], more[58]], [1, 105, 163], 'one batch serves 64 ids');
  repeating.internals.transformCallback(() => {}, true);
  eq(fills, 2, 'the next id takes a new batch');
}

async function events() {
  const page = newPage('linux');
  const w = page.window;
  w.__internal_unstable_listeners_function_id__({ event: 'e', payload: 1 }, [0]);
  w.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('e', 0);
  const seen = [];
  const handlerId = page.internals.transformCallback((data) => seen.push(data));
  page.run(`window.__internal_unstable_listeners_object_id__ = Object.create(null);
    window.__internal_unstable_listeners_object_id__.e = Object.create(null);
    window.__internal_unstable_listeners_object_id__.e[3] = { target: { kind: 'Any' }, handlerId: ${handlerId} };`);
  w.__internal_unstable_listeners_function_id__({ event: 'e', payload: 1 }, [2, 3]);
  w.__internal_unstable_listeners_function_id__({ event: 'other', payload: 1 }, [3]);
  eq(seen, [{ event: 'e', payload: 1, id: 3 }], 'dispatch reaches the listener with its id');
  w.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('missing', 3);
  w.__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('e', 3);
  check(!page.internals.callbacks.has(handlerId), 'listener callback removed');
  check(page.window.__internal_unstable_listeners_object_id__.e[3] !== undefined, 'listener entry stays');
  eq(page.warnings.concat(page.errors), [], 'no console output');
}

async function printAndPatterns() {
  const page = newPage('linux');
  eq(await outcome(page.window.print()), { rejected: 'Command plugin:webview|print not allowed by ACL' }, 'print');
  eq(page.fetches[0].url, 'ipc://localhost/plugin%3Awebview%7Cprint', 'print URL');

  const other = newPage('isolation');
  other.internals.invoke('cmd');
  await settle();
  eq([other.fetches.length, other.messages.length, other.errors.length], [0, 0, 1], 'unknown pattern drops the request');
}

async function dragRegions() {
  // Each case: the composed path from the target outwards (tag, attributes).
  const deep = ['DIV', { 'data-shell-drag-region': 'deep' }];
  const self = ['DIV', { 'data-shell-drag-region': '' }];
  const cases = [
    ['span in deep region', [['SPAN'], deep], true],
    ['button in deep region', [['BUTTON'], deep], false],
    ['link in deep region', [['A'], ['SPAN'], deep], false],
    ['span in button in deep region', [['SPAN'], ['BUTTON'], deep], false],
    ['marked region itself', [self], true],
    ['"true" region itself', [['DIV', { 'data-shell-drag-region': 'true' }]], true],
    ['child of marked region', [['SPAN'], self], false],
    ['button marked empty', [['BUTTON', { 'data-shell-drag-region': '' }]], true],
    ['button marked deep', [['BUTTON', { 'data-shell-drag-region': 'deep' }], ['DIV']], true],
    ['false inside deep', [['SPAN'], ['DIV', { 'data-shell-drag-region': 'false' }], deep], false],
    ['role button', [['SPAN'], ['DIV', { role: 'button' }], deep], false],
    ['role presentation', [['SPAN'], ['DIV', { role: 'presentation' }], deep], true],
    ['tabindex -1', [['SPAN'], ['DIV', { tabindex: '-1' }], deep], true],
    ['tabindex 0', [['SPAN'], ['DIV', { tabindex: '0' }], deep], false],
    ['contenteditable false', [['SPAN'], ['DIV', { contenteditable: 'false' }], deep], true],
    ['contenteditable empty', [['SPAN'], ['DIV', { contenteditable: '' }], deep], false],
    ['summary', [['SUMMARY'], deep], false],
    ['svg in deep region', [[null], deep], true],
    ['svg in marked region', [[null], self], false],
    ['no region', [['SPAN'], ['DIV'], ['BODY'], ['HTML']], false]
  ];
  for (const [what, chain, expected] of cases) {
    const page = newPage('linux');
    const path = chain.map(([tag, attributes]) =>
      tag === null ? { tagName: 'svg' } : page.run(`new HTMLElement(${JSON.stringify(tag)}, ${JSON.stringify(attributes || {})})`)
    );
    path.push(page.window.document, page.window);
    const result = page.fire('document', 'mousedown', { composedPath: () => path });
    await settle();
    const urls = page.fetches.map((call) => call.url);
    eq(
      { urls, stopped: result.stopped, prevented: result.prevented },
      expected
        ? { urls: ['ipc://localhost/plugin%3Awindow%7Cstart_dragging'], stopped: true, prevented: true }
        : { urls: [], stopped: false, prevented: false },
      'drag region: ' + what
    );
  }

  const press = (page, event) => {
    const region = page.run(`new HTMLElement('DIV', { 'data-shell-drag-region': 'deep' })`);
    return page.fire('document', event.type, Object.assign({ composedPath: () => [region] }, event));
  };
  const commands = (page) => page.fetches.map((call) => decodeURIComponent(call.url.slice(16)));

  const linux = newPage('linux');
  press(linux, { type: 'mousedown', button: 2 });
  press(linux, { type: 'mousedown', detail: 3 });
  press(linux, { type: 'mousedown', detail: 2 });
  eq(commands(linux), ['plugin:window|internal_toggle_maximize'], 'double click toggles at once');

  // A page may dispatch an event of another kind under these names.
  const madeUp = newPage('linux_zoom');
  const plain = new (madeUp.run('Event'))({ composedPath: () => [] });
  for (const [target, type] of [['document', 'mousedown'], ['window', 'keydown'], ['window', 'mousewheel']]) {
    for (const listener of madeUp.listeners[target][type]) listener(plain);
  }
  eq(madeUp.fetches, [], 'events of another kind are passed over');
  check(!linux.listeners.document.mouseup, 'no release listener outside macos');

  const macos = newPage('macos');
  press(macos, { type: 'mousedown', detail: 1 });
  const second = press(macos, { type: 'mousedown', detail: 2 });
  eq([second.prevented, second.stopped], [false, false], 'macos: second press left alone');
  press(macos, { type: 'mouseup', detail: 2 });
  press(macos, { type: 'mousedown', detail: 2, clientX: 50, clientY: 50 });
  press(macos, { type: 'mouseup', detail: 2, clientX: 51, clientY: 50 });
  press(macos, { type: 'mouseup', detail: 2 });
  eq(
    commands(macos),
    ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'],
    'macos: toggle only on release at the press position'
  );
}

async function zoom() {
  const page = newPage('linux_zoom');
  const levels = () => page.fetches.map((call) => JSON.parse(call.init.body).value);
  const key = (key, extra) => page.fire('window', 'keydown', Object.assign({ key, ctrlKey: true }, extra));
  key('=');
  key('+');
  key('0');
  key('=', { ctrlKey: false });
  key('x');
  for (let i = 0; i < 6; i++) key('-');
  const wheel = page.fire('window', 'mousewheel', { ctrlKey: true, deltaY: -3 });
  page.fire('window', 'mousewheel', { ctrlKey: false, deltaY: -3 });
  const rounded = levels().map((level) => Math.round(level * 10) / 10);
  eq(rounded, [1.2, 1.4, 1, 0.8, 0.6, 0.4, 0.2, 0.2, 0.2, 0.4], 'zoom levels');
  check(wheel.prevented, 'wheel zoom cancels scrolling');
  for (let i = 0; i < 60; i++) key('+');
  eq(levels().pop(), 10, 'zoom stops at 10');
  eq(page.fetches[0].url, 'ipc://localhost/plugin%3Awebview%7Cset_webview_zoom', 'zoom command');
  await settle();
}

(async () => {
  for (const test of [globals, convertFileSrc, invokeOverScheme, replies, fallback, callbacks, events, printAndPatterns, dragRegions, zoom]) {
    try {
      await test();
    } catch (e) {
      failures.push(test.name + ' threw ' + (e && e.stack));
    }
  }
  await settle();
  console.log(failures.length === 0 ? 'ok' : failures.join('\n'));
})();
)js";

// The harness collects mismatches in a list and goes on, and an exception in one of its tests is
// added to that list as well, so a single run shows all failures at once. It then prints either ok
// or the list and exits normally in both cases. The exit status therefore only reveals that node
// could not run the file or crashed; the printed text is what decides.
TEST(PageScriptBehaviourTest, RenderedScriptsBehaveUnderNode) {
#ifndef KELMORA_NODE_PATH
  // Decided when the test is compiled: without a path to node the body is left out. The test of
  // the event scripts instead looks for node at run time.
  GTEST_SKIP() << "node is not installed";
#else
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's files.
  const fs::path dir = fs::temp_directory_path() / ("kelmora-page-scripts-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Both temporary streams close at the end of their statement, which flushes the files. Kept open
  // as named variables, they could still hold unwritten text when node starts reading.
  std::ofstream(dir / "harness.js") << kNodeHarness;
  std::ofstream(dir / "sets.json") << page_sets().dump();

  // The harness receives the data file as its first argument. The quotes keep a temporary path
  // with spaces in one piece, and the error stream is joined to the output so that a syntax error
  // or stack trace appears in the failure message.
  const std::string command = std::string(KELMORA_NODE_PATH) + " '" + (dir / "harness.js").string() + "' '" +
                              (dir / "sets.json").string() + "' 2>&1";
  std::string output;
  // If the process cannot be started, the output stays empty and the final comparison fails as
  // well, after this more telling message.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // Called after the loop has read to the end of the stream. Closing earlier could break off a
    // harness that is still writing and turn its report into a failed exit status.
    EXPECT_EQ(::pclose(pipe), 0);
  } else {
    ADD_FAILURE() << "cannot run " << command;
  }
  // Removed before the final check, and the checks above do not end the test early, so the files
  // are deleted whether or not the scripts behave.
  fs::remove_all(dir);
  // Compares the whole output, including the line break that console.log adds. Text beside it,
  // such as a warning from node on the error stream, fails the test too.
  EXPECT_EQ(output, "ok\n");
#endif
}

}  // namespace
}  // namespace kelmora::bridge
