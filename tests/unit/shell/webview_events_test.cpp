// The web view host on the recording backend: how a web view is made from a
// window description, and what its native reports (file drags, a lost
// content process) become.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/invoke_key.hpp"
#include "bridge/page_scripts.hpp"
#include "common/log_capture.hpp"
#include "config/app_config.hpp"
#include "content/asset_table.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/shell.hpp"
#include "support/log.hpp"
#include "support/worker_pool.hpp"

namespace kelmora::shell {
namespace {

using platform::DragEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Published {
  std::string event;
  nlohmann::json payload;
  std::optional<bridge::EventTarget> target;
};

class RecordingPublisher final : public bridge::EventPublisher {
 public:
  void publish(std::string_view event, const nlohmann::json& payload,
               const std::optional<bridge::EventTarget>& target) override {
    published.push_back({std::string(event), payload, target});
  }
  std::vector<Published> published;
};

// Records what reaches the dispatch and answers nothing.
class NoDispatch final : public bridge::RequestSink {
 public:
  void dispatch(const bridge::PageRef& page, bridge::InvokeRequest request, bridge::Responder) override {
    seen.emplace_back(page, std::move(request));
  }
  std::vector<std::pair<bridge::PageRef, bridge::InvokeRequest>> seen;
};

class RecordingDelegate final : public ShellDelegate {
 public:
  void window_event(const std::string&, std::string_view, platform::PreventSlot*) override {}
  void webview_event(const std::string& label, std::string_view event) override {
    webview_events.push_back(label + " " + std::string(event));
  }
  void window_gone(const std::string&, bool) override {}
  std::vector<std::string> webview_events;
};

using test::LogCapture;

// An environment variable set for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

class WebViewHost : public ::testing::Test {
 protected:
  WebViewHost()
      : m_config(*config::build_app_config("http://127.0.0.1:4321/start")),
        m_key(*bridge::InvokeKey::generate()),
        m_shell(services_on(platform)) {}

  // The services of a shell on `backend`, sharing this fixture's records.
  ShellServices services_on(platform::fake::FakePlatform& backend) {
    return ShellServices{
        backend,
        m_config,
        {},
        content::embedded_assets(),
        m_pool,
        m_key,
        "",
        "linux",
        [] { return std::vector<std::string>{}; },
        m_dispatch,
        publisher,
        [](const std::string&, std::string_view) { return false; },
        [this](const std::string& label) { forgotten.push_back(label); },
        delegate,
    };
  }

  // Creates the window `main` and returns its web view.
  platform::fake::FakeWebView& create_main() {
    auto made = m_shell.create_window(m_config.app.windows.at(0));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().debug());
    auto* view = platform.webview("main");
    if (!view) throw std::runtime_error("no web view");
    return *view;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& p : publisher.published) names.push_back(p.event);
    return names;
  }

  platform::fake::FakePlatform platform;
  RecordingPublisher publisher;
  RecordingDelegate delegate;
  config::AppConfig m_config;
  bridge::InvokeKey m_key;
  support::WorkerPool m_pool{1};
  NoDispatch m_dispatch;
  std::vector<std::string> forgotten;  // web views whose page state was dropped
  Shell m_shell;
};

TEST_F(WebViewHost, CreationFollowsTheFixedOrderAndAnnouncesTheWebView) {
  auto& view = create_main();
  const auto& a = view.attributes;

  EXPECT_THAT(platform.log, ElementsAre("window KELMORA", "webview main", "focus main", "activate"));
  EXPECT_THAT(event_names(), ElementsAre("shell://webview-created", "shell://window-created"));
  EXPECT_EQ(publisher.published[0].payload, nlohmann::json({{"label", "main"}}));
  EXPECT_FALSE(publisher.published[0].target.has_value());

  EXPECT_EQ(a.label, "main");
  EXPECT_EQ(a.url, "http://127.0.0.1:4321/start");
  EXPECT_THAT(a.schemes, ElementsAre("shell", "ipc"));
  EXPECT_EQ(a.app_identifier, "com.drevanta.kelmora");
  EXPECT_FALSE(a.data_directory.has_value());
  EXPECT_FALSE(a.incognito);
  EXPECT_TRUE(a.javascript_enabled);
  EXPECT_TRUE(a.drag_drop_enabled);
  EXPECT_FALSE(a.user_agent.has_value());
  // window.ipc is defined before any other page script runs.
  ASSERT_GT(a.scripts.size(), 1u);
  EXPECT_EQ(a.scripts.front().source, bridge::ipc_definition_script());
  // The bridge's scripts run in the main frame only; the last, which gives
  // a site its kept notification answer, in every frame.
  for (std::size_t i = 0; i + 1 < a.scripts.size(); ++i) EXPECT_TRUE(a.scripts[i].main_frame_only) << i;
  EXPECT_FALSE(a.scripts.back().main_frame_only);
  EXPECT_NE(a.scripts.back().source.find("requestPermission"), std::string::npos);
  // A service worker's notifications would pass the shell's rules by.
  EXPECT_FALSE(a.worker_notifications);
}

TEST_F(WebViewHost, WindowSettingsReachTheWebView) {
  auto& description = m_config.app.windows.at(0);
  description.incognito = true;
  description.javascriptDisabled = true;
  description.transparent = true;
  description.visible = false;
  description.dragDropEnabled = false;
  description.userAgent = "Agent/1.0";
  description.dataDirectory = "/tmp/kelmora-data";
  description.url = config::WebviewUrl::app("pages/start.html");

  const auto& a = create_main().attributes;
  EXPECT_TRUE(a.incognito);
  EXPECT_FALSE(a.javascript_enabled);
  EXPECT_TRUE(a.transparent);
  EXPECT_FALSE(a.visible);
  EXPECT_FALSE(a.drag_drop_enabled);
  EXPECT_EQ(a.user_agent, "Agent/1.0");
  EXPECT_EQ(a.data_directory, "/tmp/kelmora-data");
  // An application-relative address is served by the local content scheme.
  EXPECT_EQ(a.url, "shell://localhost/pages/start.html");
}

TEST_F(WebViewHost, TheRenderingPathFollowsTheMachine) {
  // The recording backend reports a hardware renderer: nothing changes.
  EXPECT_EQ(create_main().attributes.rendering, platform::RenderingPath::Engine);
  // Without a render node the web view paints without the GPU path.
  platform::fake::FakePlatform local;
  local.rendering = {false, std::nullopt, std::nullopt};
  ShellServices services = services_on(local);
  Shell shell(services);
  ASSERT_TRUE(shell.create_window(m_config.app.windows.at(0)).ok());
  EXPECT_EQ(local.webview("main")->attributes.rendering, platform::RenderingPath::WithoutGpu);
}

TEST_F(WebViewHost, AutomationIsOnOnlyForExactlyTrue) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{std::nullopt, false}, {"true", true}, {"TRUE", false},  {"True", false},
               {"1", false},          {"", false},    {"true ", false}, {"false", false}};
  for (const auto& c : cases) {
    ScopedEnv env("SHELL_WEBVIEW_AUTOMATION", c.value);
    platform::fake::FakePlatform local;
    ShellServices services = services_on(local);
    Shell shell(services);
    ASSERT_TRUE(shell.create_window(m_config.app.windows.at(0)).ok());
    EXPECT_EQ(local.webview("main")->attributes.automation, c.on) << (c.value ? "\"" + *c.value + "\"" : "unset");
  }
}

TEST_F(WebViewHost, MissingEngineOnlyWarns) {
  platform.engine.reset();
  LogCapture logs;
  create_main();
  EXPECT_TRUE(logs.has(log::Level::Warning, "WebKit webview runtime not found, attempting to create webview anyway."));
  EXPECT_TRUE(m_shell.has_webview("main"));
}

TEST_F(WebViewHost, FileDragsBecomePageEventsForTheWindow) {
  auto& view = create_main();
  publisher.published.clear();
  const struct {
    DragEvent event;
    const char* name;
    nlohmann::json payload;
  } cases[] = {
      {{DragEvent::Kind::Enter, {"/home/a/one.txt", "/home/a/two words.png"}, 10.75, 20.25},
       "shell://drag-enter",
       {{"paths", {"/home/a/one.txt", "/home/a/two words.png"}}, {"position", {{"x", 10.0}, {"y", 20.0}}}}},
      {{DragEvent::Kind::Over, {"/ignored"}, 11.9, 0.5},
       "shell://drag-over",
       {{"position", {{"x", 11.0}, {"y", 0.0}}}}},
      {{DragEvent::Kind::Drop, {"/home/a/\xc3\xa9t\xc3\xa9.txt"}, -3.7, 4e12},
       "shell://drag-drop",
       {{"paths", {"/home/a/\xc3\xa9t\xc3\xa9.txt"}}, {"position", {{"x", -3.0}, {"y", 2147483647.0}}}}},
      {{DragEvent::Kind::Enter, {}, 1, 2},
       "shell://drag-enter",
       {{"paths", nlohmann::json::array()}, {"position", {{"x", 1.0}, {"y", 2.0}}}}},
      {{DragEvent::Kind::Leave, {"/ignored"}, 5, 5}, "shell://drag-leave", nullptr},
  };
  for (const auto& c : cases) {
    publisher.published.clear();
    view.events().drag(c.event);
    ASSERT_EQ(publisher.published.size(), 1u) << c.name;
    const auto& p = publisher.published[0];
    EXPECT_EQ(p.event, c.name);
    EXPECT_EQ(p.payload, c.payload) << p.payload.dump();
    EXPECT_EQ(p.target, (bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"}));
    // Positions stay floating-point numbers in the event data.
    if (p.payload.contains("position")) {
      EXPECT_TRUE(p.payload["position"]["x"].is_number_float());
    }
  }
  EXPECT_THAT(delegate.webview_events,
              ElementsAre("main drag-enter", "main drag-over", "main drag-drop", "main drag-enter", "main drag-leave"));
}

TEST_F(WebViewHost, DragWithAPathThatIsNotUtf8IsNotDelivered) {
  auto& view = create_main();
  publisher.published.clear();
  LogCapture logs;
  for (auto kind : {DragEvent::Kind::Enter, DragEvent::Kind::Drop}) {
    view.events().drag(DragEvent{kind, {"/home/a/fine.txt", std::string("/home/a/bad\xff\xfe.txt")}, 3, 4});
  }
  EXPECT_TRUE(publisher.published.empty());
  EXPECT_TRUE(delegate.webview_events.empty());
  EXPECT_TRUE(logs.has(log::Level::Error, "path contains invalid UTF-8 characters"));
  // Over and leave carry no paths and still arrive.
  view.events().drag(DragEvent{DragEvent::Kind::Over, {std::string("\xff")}, 3, 4});
  EXPECT_THAT(event_names(), ElementsAre("shell://drag-over"));
}

TEST_F(WebViewHost, ANewDocumentDropsWhatThePageBeforeHad) {
  auto& view = create_main();
  EXPECT_TRUE(forgotten.empty());
  view.events().load_committed(view.current_url());
  view.reload();
  view.load_url("http://127.0.0.1:4321/other");
  EXPECT_THAT(forgotten, ElementsAre("main", "main", "main"));
}

TEST_F(WebViewHost, LostContentProcessReloadsThePage) {
  auto& view = create_main();
  LogCapture logs;
  view.events().web_process_terminated(platform::TerminationReason::Crashed);
  EXPECT_EQ(view.reloads, 1);
  // The reload is logged once it has happened, not when it is asked for.
  EXPECT_FALSE(logs.has(log::Level::Debug, "webview reloaded"));
  view.events().load_committed(view.current_url());
  view.events().load_finished();
  EXPECT_TRUE(logs.has(log::Level::Debug, "webview reloaded"));
}

TEST_F(WebViewHost, LostContentProcessOfAClosedWindowIsNotReloaded) {
  auto& view = create_main();
  auto& events = view.events();
  // The window goes; its records are released only on a later loop turn,
  // so a late report from the engine still finds them.
  platform.windows.at(0)->destroy();
  LogCapture logs;
  events.web_process_terminated(platform::TerminationReason::Crashed);
  EXPECT_EQ(view.reloads, 0);
  EXPECT_TRUE(logs.has(log::Level::Error, "failed to get window"));
}

// window.print() in any frame reaches the shell from the engine, not through
// the bridge: it goes to the same authority as the bridge's print command,
// and the engine shows no dialog of its own.
TEST_F(WebViewHost, PrintFromAnyFrameIsTheBridgesPrintCommand) {
  auto& view = create_main();
  EXPECT_FALSE(view.events().print_requested());
  ASSERT_EQ(m_dispatch.seen.size(), 1u);
  const auto& [page, request] = m_dispatch.seen.front();
  EXPECT_EQ(page.webview_label, "main");
  EXPECT_EQ(request.cmd, "plugin:webview|print");
  EXPECT_EQ(request.url.href(), "http://127.0.0.1:4321/start");
  // The frame is unknown: never taken for the shell's own page.
  EXPECT_EQ(request.channel, bridge::InvokeRequest::Channel::Message);
}

// What a page asks of the engine is answered by the shell, in the person's
// language where a question is asked.
TEST_F(WebViewHost, WhatThePageAsksOfTheEngineIsTheShellsToDecide) {
  platform.language_list = {"de_DE.UTF-8", "de", "C"};
  auto& events = create_main().events();
  EXPECT_EQ(events.navigation_requested("https://elsewhere.example/"), platform::Verdict::Allow);
  EXPECT_EQ(events.new_window_requested(), platform::Verdict::Refuse);
  EXPECT_EQ(events.download_requested(), platform::Verdict::Refuse);
  EXPECT_EQ(events.response_received({true, true}), platform::Verdict::Refuse);
  EXPECT_FALSE(events.permission_requested({platform::PermissionKind::Other, "https://a.example"}).question);
  const auto asked = events.permission_requested({platform::PermissionKind::Camera, "https://a.example"});
  ASSERT_TRUE(asked.question);
  EXPECT_EQ(asked.question->title, "Kamera und Mikrofon");
  using I = platform::ContextMenuItem;
  EXPECT_THAT(events.context_menu({I::Download, I::Separator, I::Other}), ElementsAre(false, false, true));
}

// A script message is answered in the web view it came from, through what
// came with it, and not at all once that web view is gone.
TEST_F(WebViewHost, AScriptMessageIsAnsweredWhereItCameFrom) {
  auto& view = create_main();
  view.events().script_message("{not json", view.replier());
  view.events().oversized_script_message(view.replier());
  EXPECT_TRUE(view.evaluated.empty());  // answered on the loop, not inside the report
  platform.drain();
  ASSERT_EQ(view.evaluated.size(), 2u);
  EXPECT_THAT(view.evaluated[0], HasSubstr("console.error("));
  EXPECT_THAT(view.evaluated[1], HasSubstr("console.error("));

  auto replier = view.replier();
  replier->reply("late()");
  platform.windows.at(0)->destroy();
  platform.drain();  // the window's records go on this turn, the web view with them
  replier->reply("later()");
  platform.drain();
  EXPECT_EQ(platform.webview("main"), nullptr);
}

// Full screen needs the person's own input to the view since the page last
// left full screen, on the page that asks.
TEST_F(WebViewHost, FullScreenOnlyAfterThePersonsGesture) {
  auto& events = create_main().events();
  struct Step {
    const char* what;
    bool allowed;  // what a request answers after the step
  };
  const std::vector<Step> steps = {
      {"start", false},    {"gesture", true}, {"request", true}, {"left", false}, {"request", false}, {"gesture", true},
      {"replaced", false}, {"gesture", true}, {"gesture", true}, {"left", false}, {"escape", false},
  };
  for (const auto& step : steps) {
    const std::string what = step.what;
    if (what == "gesture") events.person_gesture(platform::WebViewEvents::Gesture::Button);
    if (what == "escape") events.person_gesture(platform::WebViewEvents::Gesture::EscapeKey);
    if (what == "left") events.fullscreen_left();
    if (what == "replaced") events.load_committed("http://127.0.0.1:4321/next");
    EXPECT_EQ(events.fullscreen_requested(), step.allowed) << what;
  }
}

// F5 and Ctrl+R that the page leaves unhandled reload the page through the
// engine's own reload (which runs the page's beforeunload first); Ctrl+F and
// the find bar's keys, its bound and pause come from the shell too.
TEST_F(WebViewHost, ReloadAndFindKeysAreTheShells) {
  auto& view = create_main();
  const platform::PageKeys keys = view.events().page_keys();
  EXPECT_EQ(keys.reload, (std::vector<platform::KeyPress>{{.key = "F5"}, {.key = "r", .control = true}}));
  EXPECT_EQ(keys.find.open, (std::vector<platform::KeyPress>{{.key = "f", .control = true}}));
  EXPECT_EQ(keys.find.close_in_field, (std::vector<platform::KeyPress>{{.key = "Escape"}}));
  EXPECT_EQ(keys.find.undo_in_field, (std::vector<platform::KeyPress>{{.key = "z", .control = true}}));
  EXPECT_EQ(keys.find.redo_in_field, (std::vector<platform::KeyPress>{{.key = "z", .control = true, .shift = true}}));
  EXPECT_NE(view.events().find_field_history(), nullptr);
  EXPECT_FALSE(keys.find.case_sensitive);
  EXPECT_TRUE(keys.find.wrap_around);
  EXPECT_GT(keys.find.max_match_count, 0u);
  EXPECT_GT(keys.find.typing_pause_ms, 0u);
  EXPECT_EQ(view.events().find_matches_text(keys.find.max_match_count + 1),
            "More than " + std::to_string(keys.find.max_match_count) + " matches");
  EXPECT_EQ(view.reloads, 0);
  view.events().reload_key_pressed();
  EXPECT_EQ(view.reloads, 1);
}

// A reload or navigation the shell did not start as a close asks the person
// as a close does: only about a page they used (the shell's own keys and a
// modifier alone are no use of it, and a new document starts unused), in
// words for what happens, and their answer goes back to the page.
TEST_F(WebViewHost, APageAskingToStayBeforeAReloadOrNavigationAsksAsAClose) {
  using platform::LeaveChoice;
  using platform::LeaveKind;
  using Gesture = platform::WebViewEvents::Gesture;
  struct Case {
    std::vector<std::string> steps;  // what happened on the page before it asks
    LeaveKind kind;
    std::optional<std::string> heading;  // the question; unset: none, the page goes on
    LeaveChoice person = LeaveChoice::Stay;
  };
  const std::vector<Case> cases = {
      {{}, LeaveKind::Reload, std::nullopt},
      {{"shell-key", "modifier"}, LeaveKind::Reload, std::nullopt},
      {{"key", "replaced"}, LeaveKind::Leave, std::nullopt},
      {{"key"}, LeaveKind::Reload, "Reload KELMORA?", LeaveChoice::Stay},
      {{"shell-key", "button"}, LeaveKind::Reload, "Reload KELMORA?", LeaveChoice::Leave},
      {{"touch"}, LeaveKind::Leave, "Leave KELMORA?", LeaveChoice::Leave},
      {{"key"}, LeaveKind::Leave, "Leave KELMORA?", LeaveChoice::Stay},
  };
  auto& view = create_main();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading.value_or("unasked") + " after " + std::to_string(c.steps.size()) + " steps");
    view.load_url("http://127.0.0.1:4321/start");  // a fresh document
    for (const auto& step : c.steps) {
      if (step == "key") view.events().person_gesture(Gesture::Key);
      if (step == "shell-key") view.events().person_gesture(Gesture::ShellKey);
      if (step == "modifier") view.events().person_gesture(Gesture::ModifierKey);
      if (step == "button") view.events().person_gesture(Gesture::Button);
      if (step == "touch") view.events().person_gesture(Gesture::Touch);
      if (step == "replaced") view.load_url("http://127.0.0.1:4321/next");
    }
    const int asked_before = view.leave_questions;
    std::vector<LeaveChoice> answers;
    view.events().page_asks_to_stay(c.kind, [&](LeaveChoice choice) { answers.push_back(choice); });
    if (!c.heading) {
      EXPECT_EQ(view.leave_questions, asked_before);
      EXPECT_EQ(answers, std::vector<LeaveChoice>{LeaveChoice::Leave});
      continue;
    }
    ASSERT_TRUE(view.leave_question);
    EXPECT_EQ(view.leave_question->heading, *c.heading);
    EXPECT_EQ(view.leave_question->on_enter, LeaveChoice::Stay);
    EXPECT_EQ(view.leave_question->on_dismiss, LeaveChoice::Stay);
    EXPECT_TRUE(answers.empty());  // the page waits for the person
    view.answer_leave(c.person);
    EXPECT_EQ(answers, std::vector<LeaveChoice>{c.person});
  }
  // The shell reloads and navigates nothing itself: the answer is the page's.
  EXPECT_EQ(view.reloads, 0);
}

}  // namespace
}  // namespace kelmora::shell
