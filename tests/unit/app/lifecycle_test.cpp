// The application's life on the recording backend: launch and ready, closing
// and quitting, exit requests, re-open, opened URLs, menu activations and
// window creation errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/context.hpp"
#include "bridge/page_scripts.hpp"
#include "platform/fake/fake_platform.hpp"
#include "shell/closing.hpp"

namespace kelmora::app {
namespace {

using platform::fake::FakePlatform;

std::string kind_name(RunEvent::Kind kind) {
  switch (kind) {
    case RunEvent::Kind::Ready: return "ready";
    case RunEvent::Kind::Resumed: return "resumed";
    case RunEvent::Kind::EventsCleared: return "events-cleared";
    case RunEvent::Kind::WindowEvent: return "window";
    case RunEvent::Kind::WebViewEvent: return "webview";
    case RunEvent::Kind::MenuActivation: return "menu";
    case RunEvent::Kind::ExitRequested: return "exit-requested";
    case RunEvent::Kind::Opened: return "opened";
    case RunEvent::Kind::Reopen: return "reopen";
    case RunEvent::Kind::Exit: return "exit";
  }
  return "?";
}

// "window main close-requested", "exit-requested 3", "reopen true", ...
std::string describe(const RunEvent& e) {
  std::string text = kind_name(e.kind);
  if (!e.label.empty()) text += " " + e.label;
  if (!e.detail.empty()) text += " " + e.detail;
  if (e.kind == RunEvent::Kind::ExitRequested) text += " " + (e.exit_code ? std::to_string(*e.exit_code) : "-");
  if (e.kind == RunEvent::Kind::Reopen) text += e.has_visible_windows ? " true" : " false";
  for (const auto& url : e.urls) text += " " + url;
  return text;
}

// A command group that only watches the run events; it may prevent the next
// exit requests.
class Watcher final : public bridge::CommandGroup {
 public:
  Watcher(std::vector<std::string>& trace, int& prevent_exits) : m_trace(trace), m_prevent_exits(prevent_exits) {}
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall&) override { return false; }
  void on_run_event(const RunEvent& event) override {
    if (event.kind == RunEvent::Kind::EventsCleared) return;
    m_trace.push_back("group: " + describe(event));
    if (event.kind == RunEvent::Kind::ExitRequested && m_prevent_exits > 0) {
      --m_prevent_exits;
      event.prevent->prevent();
    }
  }

 private:
  std::string m_name = "watcher";
  std::vector<std::string>& m_trace;
  int& m_prevent_exits;
};

class Lifecycle : public testing::Test {
 public:
  void make(const std::function<void(config::AppConfig&)>& configure = {}) {
    GeneratedContext context = build_generated_context("http://127.0.0.1:9/app/");
    if (configure) configure(context.config);
    auto key = bridge::InvokeKey::generate();
    ASSERT_TRUE(key);
    auto script = bridge::render_invoke_initialization(key->text(), "linux");
    ASSERT_TRUE(script);
    app = std::make_unique<Application>(
        fake, AppParts{std::move(context), std::move(*key), std::move(*script), "linux", {}, true});
    app->cleanup_observer = [this](const std::string& table) { trace.push_back("cleanup " + table); };
    app->end_process = [this](int status) {
      trace.push_back("end-process " + std::to_string(status));
      ended = status;
    };
    ASSERT_TRUE(app->register_group(std::make_unique<Watcher>(trace, prevent_exits)));
  }

  int run() { return run_outcome().status; }
  Outcome run_outcome() {
    return app->run([this](const RunEvent& e) {
      if (e.kind != RunEvent::Kind::EventsCleared) trace.push_back("callback: " + describe(e));
    });
  }

  // The run events the callback saw, without the group's copies.
  std::vector<std::string> callback_events() const {
    std::vector<std::string> out;
    for (const auto& t : trace)
      if (t.rfind("callback: ", 0) == 0) out.push_back(t.substr(10));
    return out;
  }
  std::vector<std::string> cleanups() const {
    std::vector<std::string> out;
    for (const auto& t : trace)
      if (t.rfind("cleanup ", 0) == 0) out.push_back(t);
    return out;
  }
  long count(const std::string& entry) const { return std::count(trace.begin(), trace.end(), entry); }

  platform::fake::FakeWindow& window(const std::string& label) {
    auto* native = dynamic_cast<platform::fake::FakeWindow*>(app->shell().native_window(label));
    EXPECT_NE(native, nullptr) << label;
    return *native;
  }

  static config::WindowDescription second_window(const std::string& label) {
    config::WindowDescription description;
    description.label = label;
    description.title = label;
    description.url = config::WebviewUrl{config::WebviewUrl::Kind::External, "http://127.0.0.1:9/" + label};
    return description;
  }

  FakePlatform fake;
  std::unique_ptr<Application> app;
  std::vector<std::string> trace;
  std::optional<int> ended;
  int prevent_exits = 0;
};

// A run of its own, for tables of cases within one test.
struct FreshRun final : Lifecycle {
  void TestBody() override {}
};

TEST_F(Lifecycle, LaunchActivatesThenReadyFollowsTheWindows) {
  make();
  std::size_t windows_at_ready = 0;
  fake.then([&] { fake.quit(); });
  app->run([&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::Ready) windows_at_ready = fake.windows.size();
  });
  ASSERT_GE(fake.log.size(), 4u);
  EXPECT_EQ(fake.log[0], "run");
  EXPECT_EQ(fake.log[1], "activate");
  EXPECT_EQ(fake.log[2], "window KELMORA");
  EXPECT_EQ(fake.log[3], "webview main");
  EXPECT_EQ(windows_at_ready, 1u);
}

TEST_F(Lifecycle, MainWindowAttributesComeFromItsDescription) {
  make();
  // Centred by the shell in the work area (1440 by 875 from y 25).
  fake.then([&] {
    auto& w = window("main");
    EXPECT_EQ(w.attributes.title, "KELMORA");
    EXPECT_EQ(w.attributes.inner_size, (platform::LogicalSize{1180, 820}));
    EXPECT_EQ(w.attributes.min_width, 390);
    EXPECT_EQ(w.attributes.min_height, 640);
    EXPECT_FALSE(w.attributes.max_width);
    EXPECT_FALSE(w.attributes.max_height);
    ASSERT_TRUE(w.attributes.position);
    EXPECT_EQ(*w.attributes.position, (platform::LogicalPosition{130, 25 + 27}));
    EXPECT_FALSE(w.attributes.center_on_screen);
    EXPECT_TRUE(w.attributes.decorations && w.attributes.resizable && w.attributes.visible && w.attributes.focus);
    EXPECT_FALSE(w.attributes.parent);
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
}

// The window holds the menu bar above the web view: it is centred as a whole
// and, on a screen too small for it, made as large as the work area allows
// (the menu bar included) and placed at the work area's top.
TEST_F(Lifecycle, MainWindowCountsTheMenuBarAndFitsASmallScreen) {
  fake.menu_height = 25;
  fake.installed_menu = platform::MenuBar{};  // a menu bar is there before the window
  fake.monitor_list = {platform::Monitor{"small", {{0, 0}, {1366, 768}}, {{0, 0}, {1366, 768}}, 1.0, true}};
  make();
  fake.then([&] {
    auto& w = window("main");
    EXPECT_EQ(w.attributes.inner_size, (platform::LogicalSize{1180, 743}));  // the web view's size: 768 - 25
    ASSERT_TRUE(w.attributes.position);
    EXPECT_EQ(*w.attributes.position, (platform::LogicalPosition{93, 0}));
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
}

TEST_F(Lifecycle, ClosingTheLastWindowEndsWithZeroAfterExitAndCleanup) {
  make();
  fake.then([&] { window("main").request_close(); });
  fake.then([&] { trace.push_back("a step after the exit decision"); });
  const int status = run();

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(ended);  // the entry ends the process with the returned status
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "window main close-requested",
                                                         "window main destroyed", "exit-requested -", "exit"}));
  // The window and its web view are gone before the exit: only the
  // application's table is left to clear, after the exit event.
  EXPECT_EQ(cleanups(), (std::vector<std::string>{"cleanup app"}));
  EXPECT_EQ(trace.back(), "cleanup app");
  EXPECT_EQ(count("a step after the exit decision"), 0);
  EXPECT_FALSE(app->shell().has_window("main"));
  EXPECT_FALSE(app->shell().has_webview("main"));
}

TEST_F(Lifecycle, GroupsSeeEveryEventBeforeTheRunCallback) {
  make();
  fake.then([&] { fake.reopen(true); });
  fake.then([&] { window("main").request_close(); });
  run();
  // Every callback entry comes right after the group's entry for the same event.
  std::size_t callbacks = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].rfind("callback: ", 0) != 0) continue;
    ++callbacks;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(trace[i - 1], "group: " + trace[i].substr(10));
  }
  EXPECT_EQ(callbacks, 6u);
}

TEST_F(Lifecycle, CleanupClearsTheApplicationThenEveryWindowThenEveryWebView) {
  make([](config::AppConfig& config) { config.app.windows.push_back(second_window("second")); });
  fake.then([&] {
    app->resources().add(std::string("held by the app"));
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(app->resources().size(), 0u);
  EXPECT_EQ(cleanups(), (std::vector<std::string>{"cleanup app", "cleanup window main", "cleanup window second",
                                                  "cleanup webview main", "cleanup webview second"}));
  // The exit event comes before the cleanup.
  auto exit_at = std::find(trace.begin(), trace.end(), "callback: exit");
  auto cleanup_at = std::find(trace.begin(), trace.end(), "cleanup app");
  EXPECT_LT(exit_at, cleanup_at);
}

TEST_F(Lifecycle, QuitRaisesNoCloseRequestAndExitsOnce) {
  make();
  // A signal's quit: the page is not asked, even one that would keep changes.
  fake.then([&] {
    fake.webview("main")->close_answer = platform::PageCloseAnswer::KeepChanges;
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "exit"}));
  EXPECT_EQ(count("cleanup app"), 1);
  EXPECT_FALSE(ended);
  // The window was never asked to close, nor its page.
  for (const auto& entry : fake.log) EXPECT_EQ(entry.rfind("close-request", 0), std::string::npos) << entry;
  for (const auto& entry : fake.log) EXPECT_EQ(entry.rfind("try-close", 0), std::string::npos) << entry;
  // Whatever dialog is open is closed, and a loop that still does not
  // return cannot hold the process past 700 ms.
  ASSERT_TRUE(fake.signal_end);
  EXPECT_TRUE(fake.signal_end->close_dialogs);
  EXPECT_EQ(fake.signal_end->last_guard, std::chrono::milliseconds(700));
}

// A close or quit the person starts asks the page first. What the page and
// then the person answer decides whether the close or quit goes on, with the
// same run events as ever, or everything stays as it was.
TEST_F(Lifecycle, APersonsCloseOrQuitAsksThePageFirst) {
  using platform::LeaveChoice;
  using platform::PageCloseAnswer;
  using Gesture = platform::WebViewEvents::Gesture;
  enum class How { CloseWindow, Quit };
  // How the person used the page before: unset, not at all; "replaced": a
  // key press, then the page was replaced by another document.
  enum class Use { None, Key, Click, ModifierOnly, Replaced };
  struct Case {
    How how;
    Use use;
    std::optional<PageCloseAnswer> page;  // unset: the page never answers
    std::optional<LeaveChoice> person;    // asked only when the page keeps changes
    bool leaves;
  };
  const std::vector<Case> cases = {
      {How::CloseWindow, Use::Key, PageCloseAnswer::Close, std::nullopt, true},
      {How::CloseWindow, Use::Key, PageCloseAnswer::KeepChanges, LeaveChoice::Leave, true},
      {How::CloseWindow, Use::Click, PageCloseAnswer::KeepChanges, LeaveChoice::Stay, false},
      {How::CloseWindow, Use::Key, std::nullopt, std::nullopt, true},
      {How::Quit, Use::Key, PageCloseAnswer::Close, std::nullopt, true},
      {How::Quit, Use::Click, PageCloseAnswer::KeepChanges, LeaveChoice::Leave, true},
      {How::Quit, Use::Key, PageCloseAnswer::KeepChanges, LeaveChoice::Stay, false},
      {How::Quit, Use::Key, std::nullopt, std::nullopt, true},
      // A page the person never used is not asked, whatever it would say.
      {How::CloseWindow, Use::None, PageCloseAnswer::KeepChanges, std::nullopt, true},
      {How::CloseWindow, Use::ModifierOnly, PageCloseAnswer::KeepChanges, std::nullopt, true},
      {How::Quit, Use::Replaced, PageCloseAnswer::KeepChanges, std::nullopt, true},
  };
  const std::vector<std::string> closed = {"ready", "window main close-requested", "window main destroyed",
                                           "exit-requested -", "exit"};
  const std::vector<std::string> quit = {"ready", "exit"};
  const std::vector<std::string> stayed = {"ready", "exit"};  // the test quits by signal in the end
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how == How::Quit ? "quit" : "close") + " use " +
                 std::to_string(static_cast<int>(c.use)) + " page " +
                 (c.page ? std::to_string(static_cast<int>(*c.page)) : "silent") + " person " +
                 (c.person ? std::to_string(static_cast<int>(*c.person)) : "-"));
    FreshRun t;
    t.make();
    bool ran_after = false;
    t.fake.then([&] {
      auto* page = t.fake.webview("main");
      page->close_answer = c.page;
      auto& events = page->events();
      if (c.use == Use::Key || c.use == Use::Replaced) events.person_gesture(Gesture::Key);
      if (c.use == Use::Click) events.person_gesture(Gesture::Button);
      if (c.use == Use::ModifierOnly) events.person_gesture(Gesture::ModifierKey);
      if (c.use == Use::Replaced) page->load_url("http://127.0.0.1:9/app/next");
      const bool used = c.use == Use::Key || c.use == Use::Click;
      if (c.how == How::Quit)
        t.fake.choose_quit();
      else
        t.window("main").request_close();
      EXPECT_EQ(page->try_closes, used ? 1 : 0);
      // A page that is asked answers later: nothing has happened yet.
      if (used) {
        EXPECT_TRUE(t.window("main").alive());
      }
    });
    t.fake.then([&] {
      auto* page = t.fake.webview("main");
      if (!c.page) {
        // The page does not answer within the bound: it is closed all the same.
        ASSERT_EQ(t.fake.fire_next_timer(), shell::closing::kPageAnswerBound);
        EXPECT_EQ(page->try_closes_cancelled, 1);
      } else if (c.person) {
        ASSERT_TRUE(page->leave_question);
        EXPECT_EQ(page->leave_question->heading, "Leave KELMORA?");
        EXPECT_TRUE(t.fake.timers.empty());  // no bound on the person
        page->answer_leave(*c.person);
      }
    });
    t.fake.then([&] {
      ran_after = true;
      EXPECT_TRUE(t.app->shell().has_window("main"));
      EXPECT_EQ(t.fake.webview("main")->reloads, 0);
      t.fake.quit();
    });
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(ran_after, !c.leaves);
    EXPECT_EQ(t.callback_events(), !c.leaves ? stayed : c.how == How::Quit ? quit : closed);
    EXPECT_TRUE(t.fake.timers.empty());
  }
}

// Quit with several windows asks every window's page, one after the other;
// Stay on any of them keeps the program and every page as they were.
TEST_F(Lifecycle, QuitAsksEveryWindowsPageAndStayOnAnyKeepsTheProgram) {
  using platform::LeaveChoice;
  using platform::PageCloseAnswer;
  make([](config::AppConfig& config) { config.app.windows.push_back(second_window("second")); });
  fake.then([&] {
    for (const char* label : {"main", "second"})
      fake.webview(label)->events().person_gesture(platform::WebViewEvents::Gesture::Key);
    fake.webview("main")->close_answer = PageCloseAnswer::KeepChanges;
    fake.webview("second")->close_answer = PageCloseAnswer::KeepChanges;
    fake.choose_quit();
  });
  fake.then([&] {
    // One question at a time: the second page waits for the first.
    EXPECT_EQ(fake.webview("second")->try_closes, 0);
    fake.webview("main")->answer_leave(LeaveChoice::Leave);
  });
  fake.then([&] {
    ASSERT_TRUE(fake.webview("second")->leave_question);
    // Another close or quit meanwhile is not heeded: one question at a time.
    window("main").request_close();
    fake.choose_quit();
    EXPECT_EQ(fake.webview("main")->try_closes, 1);
    fake.webview("second")->answer_leave(LeaveChoice::Stay);
  });
  fake.then([&] {
    EXPECT_FALSE(fake.stopped);
    EXPECT_TRUE(window("main").alive());
    EXPECT_TRUE(window("second").alive());
    // Asked again, both pages let go: the quit goes on.
    fake.webview("main")->close_answer = PageCloseAnswer::Close;
    fake.webview("second")->close_answer = PageCloseAnswer::Close;
    fake.choose_quit();
  });
  fake.then([&] { trace.push_back("a step after the quit"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(count("a step after the quit"), 0);
  EXPECT_EQ(fake.webview("main")->try_closes, 2);
  EXPECT_EQ(fake.webview("second")->try_closes, 2);
  const auto asked = [&](const std::string& entry) {
    return std::find(fake.log.begin(), fake.log.end(), entry) - fake.log.begin();
  };
  EXPECT_LT(asked("leave-question main"), asked("try-close second"));
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "exit"}));
}

TEST_F(Lifecycle, APreventedExitKeepsTheLoopRunningWithoutWindows) {
  make();
  prevent_exits = 1;
  bool ran_after = false;
  fake.then([&] { window("main").request_close(); });
  fake.then([&] {
    ran_after = true;
    EXPECT_FALSE(fake.stopped);
    EXPECT_EQ(app->shell().window_count(), 0u);
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(ran_after);
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "window main close-requested",
                                                         "window main destroyed", "exit-requested -", "exit"}));
}

TEST_F(Lifecycle, RequestExitCarriesItsCodeUnlessPrevented) {
  make();
  prevent_exits = 1;
  fake.then([&] { app->request_exit(7); });  // prevented: the loop goes on
  fake.then([&] {
    EXPECT_FALSE(fake.stopped);
    app->request_exit(3);
  });
  fake.then([&] { trace.push_back("a step after the exit decision"); });
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "exit-requested 7", "exit-requested 3", "exit"}));
  EXPECT_EQ(cleanups().front(), "cleanup app");
  EXPECT_EQ(count("a step after the exit decision"), 0);
  EXPECT_FALSE(ended);
}

TEST_F(Lifecycle, RequestExitWithoutALoopCleansUpAndEndsAtOnce) {
  make();
  fake.then([&] {
    fake.close_queue();  // the loop takes no more messages
    app->request_exit(5);
    trace.push_back("request_exit returned");
  });
  run();
  ASSERT_EQ(ended, 5);
  // The exit event, the cleanup and the end, in that order, before
  // request_exit returned; the exit event is not raised again afterwards.
  const auto at = [&](const std::string& entry) {
    return std::find(trace.begin(), trace.end(), entry) - trace.begin();
  };
  EXPECT_LT(at("callback: exit"), at("cleanup app"));
  EXPECT_LT(at("cleanup webview main"), at("end-process 5"));
  EXPECT_LT(at("end-process 5"), at("request_exit returned"));
  EXPECT_EQ(count("callback: exit"), 1);
  EXPECT_EQ(count("callback: exit-requested 5"), 0);
}

// Launching again brings the windows back whether or not one is in view
// (minimised ones come out of the taskbar); the desktop is told the flag.
TEST_F(Lifecycle, ReopenAnswersTheFlagBringsTheWindowsBackAndCreatesNoWindow) {
  make();
  std::vector<bool> answers;
  std::vector<bool> brought_back;
  fake.then([&] {
    for (bool visible : {true, false}) {
      const platform::ReopenAnswer answer = fake.reopen(visible);
      answers.push_back(answer.system_handles);
      brought_back.push_back(answer.bring_windows_back);
    }
    fake.quit();
  });
  run();
  EXPECT_EQ(fake.claims, 1);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(brought_back, (std::vector<bool>{true, true}));
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "reopen true", "reopen false", "exit"}));
  EXPECT_EQ(std::count_if(fake.log.begin(), fake.log.end(), [](auto& e) { return e.rfind("window ", 0) == 0; }), 1);
}

// Where the website data folder cannot be locked at all, the run goes on and
// says once that nothing guards the folder.
TEST_F(Lifecycle, AnUnguardedLaunchRunsAndSaysSo) {
  make();
  fake.instance_claim = platform::InstanceClaim::PrimaryUnguarded;
  fake.then([&] { fake.quit(); });
  testing::internal::CaptureStderr();
  const int status = run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fake.launched);
  EXPECT_EQ(err,
            "KELMORA: the website data folder's file system cannot lock files; this run goes on, but nothing stops a "
            "second launch from using the same website data\n");
}

TEST_F(Lifecycle, ALaunchThatCannotBeTheRunningInstanceEndsBeforeTheLoop) {
  // Handed over to the running instance: status 0, silently. Refused (the
  // website data is in use): status 101 with the backend's one line.
  struct Case {
    Expected<platform::InstanceClaim> claim;
    int status;
    std::string report;  // what the entry writes before it ends the process
  };
  const std::vector<Case> cases = {
      {platform::InstanceClaim::HandedOver, 0, ""},
      {Error("Instance", "already running (another process uses the website data in /d)"), 101,
       "KELMORA: already running (another process uses the website data in /d)\n"},
  };
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.instance_claim = c.claim;
    auto key = bridge::InvokeKey::generate();
    ASSERT_TRUE(key);
    Application application(
        platform, AppParts{build_generated_context("http://127.0.0.1:9/app/"), std::move(*key), "", "linux", {}, true});
    std::vector<std::string> events;
    const Outcome outcome = application.run([&](const RunEvent& e) { events.push_back(describe(e)); });
    EXPECT_EQ(outcome.report, c.report);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(platform.claims, 1);
    EXPECT_FALSE(platform.launched);
    EXPECT_TRUE(platform.windows.empty());
    EXPECT_TRUE(events.empty()) << events.front();
  }
}

TEST_F(Lifecycle, OpenedSkipsEntriesThatAreNotUrls) {
  make();
  fake.then([&] {
    fake.opened({"http://127.0.0.1/a b", "not a url", "", "kelmora:open?doc=1", "http://[::1"});
    fake.opened({});
    fake.quit();
  });
  run();
  EXPECT_EQ(callback_events(),
            (std::vector<std::string>{"ready", "opened http://127.0.0.1/a%20b kelmora:open?doc=1", "opened", "exit"}));
}

TEST_F(Lifecycle, MenuActivationReachesAppThenLiveWindowListenersThenGroups) {
  make();
  app->add_window_menu_listener("main", [this](const std::string& id) { trace.push_back("window main: " + id); });
  app->add_menu_listener([this](const std::string& id) { trace.push_back("app: " + id); });
  app->add_window_menu_listener("gone", [this](const std::string& id) { trace.push_back("window gone: " + id); });
  fake.then([&] { fake.activate_menu("custom-item"); });
  fake.then([&] { fake.quit(); });
  run();
  const auto first = std::find(trace.begin(), trace.end(), "app: custom-item");
  ASSERT_NE(first, trace.end());
  EXPECT_EQ(std::vector<std::string>(first, first + 4),
            (std::vector<std::string>{"app: custom-item", "window main: custom-item", "group: menu custom-item",
                                      "callback: menu custom-item"}));
  EXPECT_EQ(count("window gone: custom-item"), 0);
}

TEST_F(Lifecycle, APageListeningForCloseRequestsHoldsTheWindow) {
  make();
  fake.then([&] {
    ASSERT_TRUE(app->events().listen("main", "shell://close-requested",
                                     bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"}, 41));
  });
  fake.then([&] { window("main").request_close(); });
  fake.then([&] {
    EXPECT_TRUE(app->shell().has_window("main"));
    EXPECT_TRUE(window("main").alive());
    // The page heard the request.
    const auto& scripts = fake.webview("main")->evaluated;
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
      return s.find("'shell://close-requested'") != std::string::npos;
    }));
    fake.quit();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "window main close-requested", "exit"}));
}

TEST_F(Lifecycle, WindowEventsReachOnlyPagesThatListen) {
  make();
  fake.then([&] {
    window("main").events().resized({1000, 700});
    window("main").events().focus_changed(true);
  });
  fake.then([&] {
    // Nothing was evaluated for events nobody listens to.
    for (const auto& s : fake.webview("main")->evaluated) EXPECT_EQ(s.find("shell://"), std::string::npos) << s;
    ASSERT_TRUE(app->events().listen("main", "shell://resize",
                                     bridge::EventTarget{bridge::EventTarget::Kind::Window, "main"}, 1));
  });
  fake.then([&] {
    fake.webview("main")->evaluated.clear();
    window("main").events().resized({2360, 1640});
    window("main").events().moved({-10, 20});
  });
  fake.then([&] {
    const auto& scripts = fake.webview("main")->evaluated;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("event: 'shell://resize', payload: {\"height\":1640,\"width\":2360}"), std::string::npos)
        << scripts[0];
    fake.quit();
  });
  run();
  EXPECT_EQ(count("callback: window main resized"), 2);
  EXPECT_EQ(count("callback: window main moved"), 1);
  EXPECT_EQ(count("callback: window main focused"), 1);
}

TEST_F(Lifecycle, WindowCreatedIsAnnouncedToEveryListener) {
  make();
  fake.then([&] {
    ASSERT_TRUE(app->events().listen("main", "shell://window-created", bridge::EventTarget{}, 2));
    ASSERT_TRUE(app->shell().create_window(second_window("second")));
  });
  fake.then([&] {
    const auto& scripts = fake.webview("main")->evaluated;
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
      return s.find("'shell://window-created', payload: {\"label\":\"second\"}") != std::string::npos;
    }));
    fake.quit();
  });
  run();
}

TEST_F(Lifecycle, ChildWindowIsAttachedToItsParent) {
  make();
  fake.then([&] {
    auto child = second_window("child");
    child.parent = "main";
    ASSERT_TRUE(app->shell().create_window(child));
    EXPECT_EQ(window("child").attributes.parent, window("main").id());
    fake.quit();
  });
  run();
}

TEST_F(Lifecycle, CreationErrorsLeaveNothingBehind) {
  make();
  fake.then([&] {
    const std::size_t windows_before = fake.windows.size();
    const std::size_t log_before = fake.log.size();

    auto duplicate = second_window("main");
    auto made = app->shell().create_window(duplicate);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, "WindowLabelAlreadyExists");
    EXPECT_EQ(made.error().message, "a window with label `main` already exists");
    EXPECT_EQ(window("main").attributes.title, "KELMORA");  // untouched

    auto orphan = second_window("orphan");
    orphan.parent = "nowhere";
    made = app->shell().create_window(orphan);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, "WindowNotFound");
    EXPECT_FALSE(app->shell().has_window("orphan"));
    EXPECT_EQ(fake.windows.size(), windows_before);
    EXPECT_EQ(fake.log.size(), log_before);  // nothing native was asked for

    fake.fail_next_window = Error("Window", "no native window today");
    made = app->shell().create_window(second_window("broken"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "no native window today");
    EXPECT_FALSE(app->shell().has_window("broken"));

    // The web view fails: its window is taken down again, silently.
    fake.fail_next_webview = Error("WebView", "no web view today");
    made = app->shell().create_window(second_window("half"));
    ASSERT_FALSE(made);
    EXPECT_FALSE(app->shell().has_window("half"));
    EXPECT_FALSE(app->shell().has_webview("half"));
    EXPECT_EQ(fake.log.back(), "destroy half");
    EXPECT_EQ(app->shell().window_count(), 1u);

    // The label is free again.
    EXPECT_TRUE(app->shell().create_window(second_window("half")));
  });
  fake.then([&] { fake.quit(); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(callback_events(), (std::vector<std::string>{"ready", "exit"}));
}

TEST_F(Lifecycle, AMenuTheSystemRefusesIsNeitherRegisteredNorCurrent) {
  make();
  platform::MenuBar accepted;
  accepted.id = "accepted";
  ASSERT_TRUE(app->set_menu(accepted));
  platform::MenuBar refused;
  refused.id = "refused";
  fake.fail_menu = Error("Menu", "the system refused the menu");
  EXPECT_FALSE(app->set_menu(refused));
  EXPECT_EQ(app->menu_registry_ids(), std::vector<std::string>{"accepted"});
  ASSERT_TRUE(app->current_menu());
  EXPECT_EQ(app->current_menu()->id, "accepted");
}

TEST_F(Lifecycle, ASetupFailureAtReadyEndsWithoutAnExitEvent) {
  make();
  fake.fail_next_window = Error("Window", "Couldn't create a window");
  fake.then([&] { trace.push_back("a step after the failure"); });
  testing::internal::CaptureStderr();
  const Outcome outcome = run_outcome();
  const std::string err = testing::internal::GetCapturedStderr();
  // The report goes to the entry with the status; nothing is written or
  // ended here.
  EXPECT_EQ(outcome.report, "Failed to setup app: Couldn't create a window\n");
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(ended);
  EXPECT_TRUE(callback_events().empty());  // neither ready nor exit
  EXPECT_TRUE(cleanups().empty());
  EXPECT_EQ(count("a step after the failure"), 0);
}

}  // namespace
}  // namespace kelmora::app
