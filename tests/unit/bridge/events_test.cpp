/*
 * Checks how the hub turns registrations, publishes and removals into scripts evaluated in pages,
 * with an in-memory page directory in place of real web views. Fixture tests register through a
 * helper, act on the hub and read the recorded scripts; a test that measures a publish after
 * registering empties the record first. Ids come from one counter per hub that starts at 0, so the
 * expected ids depend on the order of the listen calls. The last test runs the generated scripts
 * in node instead of comparing their text.
 */
#include "bridge/event_hub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bridge/channels.hpp"

namespace kelmora::bridge {
namespace {

using ::testing::ElementsAre;
using Kind = EventTarget::Kind;

// Keeps each script as a pair of web view label and text, in call order, so a test can check who
// was reached and in what order. What live holds at the time of a call counts as open, and a test
// may swap it between two publishes.
class RecordingPages : public PageDirectory {
 public:
  std::vector<PageRef> pages() const override { return live; }
  void evaluate(const std::string& webview_label, std::string script) override {
    evaluated.emplace_back(webview_label, std::move(script));
  }
  std::vector<PageRef> live{{"main", "main"}, {"side", "main"}};
  std::vector<std::pair<std::string, std::string>> evaluated;
};

// Builds the exact text of a dispatch, so payload and ids must come in as compact JSON: [0,3], not
// [0, 3]. The event name goes between single quotes unescaped, which works because a valid name
// holds no quote, backslash or line break. The "fn &&" part makes the script do nothing in a page
// that has no dispatch function.
std::string dispatch_script(const std::string& event, const std::string& payload, const std::string& ids) {
  return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: '" + event +
         "', payload: " + payload + "}, " + ids + ") })()";
}

class Events : public ::testing::Test {
 protected:
  // Must stay above hub: members are built in declaration order and destroyed in reverse, so the
  // directory exists for as long as the hub does.
  RecordingPages pages;
  EventHub hub{pages};

  // Returns the new id, or 0 with a recorded failure. As 0 is also the first real id, only the
  // reported failure tells the two apart.
  std::uint32_t listen(const std::string& webview, const std::string& event, EventTarget target = {},
                       std::uint32_t handler = 100) {
    auto id = hub.listen(webview, event, target, handler);
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : 0;
  }
};

TEST_F(Events, PublishEvaluatesNothingWithoutListeners) {
  hub.publish("shell://resize", {{"width", 800}, {"height", 600}});
  hub.publish("shell://focus", nullptr, EventTarget{Kind::Window, "main"});
  EXPECT_TRUE(pages.evaluated.empty());
}

TEST_F(Events, PublishCallsTheDispatchFunctionWithTheKeptIds) {
  EXPECT_EQ(listen("main", "shell://resize"), 0u);
  EXPECT_EQ(listen("side", "shell://resize"), 1u);  // one counter for every web view
  EXPECT_EQ(listen("main", "shell://move"), 2u);
  // The main web view now holds ids 0 and 3 for the resize event. Id 2 belongs to another event
  // and must be missing from the [0,3] expected below.
  EXPECT_EQ(listen("main", "shell://resize"), 3u);
  pages.evaluated.clear();

  hub.publish("shell://resize", {{"width", 800}});
  ASSERT_EQ(pages.evaluated.size(), 2u);
  EXPECT_EQ(pages.evaluated[0].first, "main");
  EXPECT_EQ(pages.evaluated[0].second, dispatch_script("shell://resize", "{\"width\":800}", "[0,3]"));
  EXPECT_EQ(pages.evaluated[1].first, "side");
  EXPECT_EQ(pages.evaluated[1].second, dispatch_script("shell://resize", "{\"width\":800}", "[1]"));

  // A web view that is gone from the directory gets nothing.
  pages.evaluated.clear();
  // Id 2 for the move event was registered in main, so with only side open no page is left to
  // evaluate anything.
  pages.live = {{"side", "main"}};
  hub.publish("shell://move", nullptr);
  EXPECT_TRUE(pages.evaluated.empty());
}

TEST_F(Events, AddressedPublishKeepsAcceptingListenersOnly) {
  // All six listeners sit in one web view, so each publish gives a single script and its id list
  // shows who was kept. Registered in this order, they get ids 0 to 5.
  const std::uint32_t any = listen("main", "e", {Kind::Any, ""});
  const std::uint32_t window_main = listen("main", "e", {Kind::Window, "main"});
  const std::uint32_t webview_main = listen("main", "e", {Kind::Webview, "main"});
  const std::uint32_t any_label_main = listen("main", "e", {Kind::AnyLabel, "main"});
  const std::uint32_t window_other = listen("main", "e", {Kind::Window, "other"});
  const std::uint32_t app = listen("main", "e", {Kind::App, ""});

  // A listener of kind Any accepts each address, and an Any address reaches each listener.
  // Otherwise kind and label both count: Window "main" keeps ids 0, 1 and 3, but neither the
  // Webview listener with the same label nor the Window listener for "other". AnyLabel and
  // WebviewWindow addresses keep window and webview listeners alike.
  const struct {
    EventTarget address;
    std::vector<std::uint32_t> kept;
  } cases[] = {
      {{Kind::Any, ""}, {any, window_main, webview_main, any_label_main, window_other, app}},
      {{Kind::App, ""}, {any, app}},
      {{Kind::Window, "main"}, {any, window_main, any_label_main}},
      {{Kind::Webview, "main"}, {any, webview_main, any_label_main}},
      {{Kind::AnyLabel, "main"}, {any, window_main, webview_main, any_label_main}},
      {{Kind::WebviewWindow, "main"}, {any, window_main, webview_main, any_label_main}},
      {{Kind::Window, "nobody"}, {any}},
  };
  for (const auto& c : cases) {
    pages.evaluated.clear();
    hub.publish("e", 1, c.address);
    ASSERT_EQ(pages.evaluated.size(), 1u);
    EXPECT_EQ(pages.evaluated[0].second, dispatch_script("e", "1", nlohmann::json(c.kept).dump()))
        << event_target_to_json(c.address);
  }
  pages.evaluated.clear();
  hub.publish("e", 1);  // unaddressed: everyone
  EXPECT_EQ(pages.evaluated.at(0).second, dispatch_script("e", "1", "[0,1,2,3,4,5]"));
}

TEST_F(Events, EventNamesAreChecked) {
  // The empty name passes the check, because it contains no character that is refused.
  for (const char* name : {"shell://resize", "a-b/c:d_e", "ABC123", ""}) EXPECT_TRUE(is_valid_event_name(name)) << name;
  // Names are written into single-quoted script text as they are, so a quote, backslash or line
  // break would change the script around them. Letters outside ASCII are refused as well.
  for (const char* name : {"a b", "a'b", "a.b", "a\\b", "é", "a\nb", "a');alert(1);('"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
    const auto listened = hub.listen("main", name, {}, 1);
    ASSERT_FALSE(listened.ok());
    EXPECT_EQ(listened.error().message, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_FALSE(hub.unlisten("main", name, 0).ok());
    // An invalid name reaches no page.
    hub.publish(name, nullptr);
  }
  EXPECT_TRUE(pages.evaluated.empty());
}

TEST_F(Events, PayloadsThatAreNotUtf8DoNotThrow) {
  listen("main", "e");
  pages.evaluated.clear();
  EXPECT_NO_THROW(hub.publish("e", std::string("\xff\xfe")));
  ASSERT_EQ(pages.evaluated.size(), 1u);
  // The bytes 0xff and 0xfe never occur in UTF-8. Each is replaced by U+FFFD, the three bytes ef
  // bf bd, so two bad bytes give two replacement characters.
  EXPECT_EQ(pages.evaluated[0].second, dispatch_script("e", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "[0]"));
}

TEST_F(Events, UnlistenAndForgetDropTheRecords) {
  const std::uint32_t a = listen("main", "e");
  const std::uint32_t b = listen("main", "e");
  listen("side", "e");
  ASSERT_TRUE(hub.unlisten("main", "e", a).ok());
  // The registrations may have left scripts of their own in the record, so only the newest entry
  // is compared.
  EXPECT_EQ(pages.evaluated.back().second, unlisten_script("e", a));
  EXPECT_THAT(hub.listener_ids("main", "e"), ElementsAre(b));

  ChannelDataQueue queue;
  queue.push("main", ChannelMessage::json("1"));
  queue.push("side", ChannelMessage::json("2"));
  // Forgetting a web view clears both its listener records and its queued channel data, and leaves
  // those of side alone.
  forget_webview("main", hub, queue);
  EXPECT_TRUE(hub.listener_ids("main", "e").empty());
  EXPECT_EQ(queue.size("main"), 0u);
  EXPECT_EQ(hub.listener_ids("side", "e").size(), 1u);
  EXPECT_EQ(queue.size("side"), 1u);

  pages.evaluated.clear();
  hub.publish("e", nullptr);
  ASSERT_EQ(pages.evaluated.size(), 1u);
  EXPECT_EQ(pages.evaluated[0].first, "side");
  // Ids keep counting after removals.
  EXPECT_EQ(listen("main", "e"), 3u);
}

TEST(EventTargets, RoundTripThroughJson) {
  const EventTarget targets[] = {{Kind::Any, ""},        {Kind::AnyLabel, "x"}, {Kind::App, ""},
                                 {Kind::Window, "main"}, {Kind::Webview, "w"},  {Kind::WebviewWindow, "ww"}};
  for (const auto& target : targets) EXPECT_EQ(event_target_from_json(event_target_to_json(target)).value(), target);
  EXPECT_EQ(event_target_to_json({Kind::Window, "main"}), (nlohmann::json{{"kind", "Window"}, {"label", "main"}}));
  // A label given with kind Any is not written out, so it would not survive a round trip.
  EXPECT_EQ(event_target_to_json({Kind::Any, "ignored"}), (nlohmann::json{{"kind", "Any"}}));
  // In order: not an object, no kind, an unknown kind, a missing label and a label that is not a
  // string.
  for (const char* bad :
       {R"("Any")", R"({})", R"({"kind":"Everyone"})", R"({"kind":"Window"})", R"({"kind":"Window","label":1})"})
    EXPECT_FALSE(event_target_from_json(nlohmann::json::parse(bad)).ok()) << bad;
}

// The registration, dispatch and removal scripts run together in a script
// engine, with a stand-in for the page bridge. Skipped where no engine exists.
TEST(EventScripts, RegisterDispatchAndRemoveInAScriptEngine) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const EventTarget window_main{Kind::Window, "main"};
  // The stub copies the data through JSON because the dispatch function reuses one event object
  // and overwrites its id for each listener. Stored by reference, both recorded calls would show
  // id 1.
  std::string program = R"JS(
const window = globalThis;
const calls = [];
window.__SHELL_INTERNALS__ = {
  runCallback(id, data) { calls.push(['run', id, JSON.parse(JSON.stringify(data))]); },
  unregisterCallback(id) { calls.push(['unregister', id]); },
};
// The page's event dispatch function, as the bridge defines it.
window.__internal_unstable_listeners_function_id__ = function (eventData, ids) {
  const registry = window.__internal_unstable_listeners_object_id__;
  const listeners = (registry && registry[eventData.event]) || [];
  for (const id of ids) {
    const listener = listeners[id];
    if (listener) { eventData.id = id; window.__SHELL_INTERNALS__.runCallback(listener.handlerId, eventData); }
  }
};
)JS";
  program += unlisten_script("shell://resize", 0) + ";\n";  // no registry yet: nothing happens
  program += listen_script("shell://resize", 0, window_main, 77) + ";\n";
  program += listen_script("shell://resize", 1, {}, 78) + ";\n";
  // Id 9 was never registered and is passed over, so just handlers 77 and 78 run.
  program += event_dispatch_call("shell://resize", {{"width", 5}}, {0, 1, 9}) + ";\n";
  program += unlisten_script("shell://resize", 0) + ";\n";
  // Read after the removal: the handler was unregistered, yet the entry for id 0 must still be in
  // the registry.
  program += R"JS(
const registry = window.__internal_unstable_listeners_object_id__;
const out = {
  calls,
  protoless: Object.getPrototypeOf(registry) === null && Object.getPrototypeOf(registry['shell://resize']) === null,
  stays: registry['shell://resize'][0] !== undefined,
  target: registry['shell://resize'][0].target,
  configurable: Object.getOwnPropertyDescriptor(registry['shell://resize'], '0').configurable,
};
console.log(JSON.stringify(out));
)JS";
  const auto dir = std::filesystem::temp_directory_path() / ("kelmora-events-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "events.js";
  // The temporary stream closes at the end of this statement, so the program is fully written
  // before node opens it.
  std::ofstream(file) << program;
  FILE* pipe = ::popen(("node " + file.string() + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(dir);
  // Stops here on a failed run, since the output would then hold an error text that the JSON
  // parser throws on.
  ASSERT_EQ(status, 0) << output;
  const auto result = nlohmann::json::parse(output);
  const auto event0 = nlohmann::json{{"event", "shell://resize"}, {"payload", {{"width", 5}}}, {"id", 0}};
  const auto event1 = nlohmann::json{{"event", "shell://resize"}, {"payload", {{"width", 5}}}, {"id", 1}};
  EXPECT_EQ(result["calls"], (nlohmann::json{{"run", 77, event0}, {"run", 78, event1}, {"unregister", 77}}));
  EXPECT_TRUE(result["protoless"].get<bool>());
  EXPECT_TRUE(result["stays"].get<bool>());
  EXPECT_EQ(result["target"], event_target_to_json(window_main));
  EXPECT_TRUE(result["configurable"].get<bool>());
}

}  // namespace
}  // namespace kelmora::bridge
