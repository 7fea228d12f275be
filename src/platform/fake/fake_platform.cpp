/*
 * Turns calls from the shell into records and fields a test can inspect, and lets the test raise
 * the events a real system would send. Windows and web views belong to whoever created them; the
 * platform lists them by raw pointer and their destructors take them off, so it must outlive them.
 * run() works through scripted steps and posted tasks on one thread, and only the posted queue is
 * locked, as other threads may post. Callbacks of dialogs and questions are stored until the
 * matching answer method passes them a choice.
 */
#include "platform/fake/fake_platform.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelmora::platform::fake {

// `events` is kept by address and must stay valid for as long as the window can report to it.
FakeWindow::FakeWindow(FakePlatform& platform, WindowId id, WindowAttributes attrs, WindowEvents& events)
    : attributes(std::move(attrs)), m_platform(platform), m_id(id), m_events(&events) {
  if (attributes.position) {
    // The cast drops any fraction, while inner_size() rounds.
    m_position = {static_cast<std::int32_t>(attributes.position->x), static_cast<std::int32_t>(attributes.position->y)};
  }
}

FakeWindow::~FakeWindow() { std::erase(m_platform.windows, this); }

// Only asks: the window goes away if the core answers Close, but the request is logged either way.
void FakeWindow::request_close() {
  if (!m_alive) return;
  m_platform.record("close-request " + attributes.title);
  if (m_events->close_requested() == CloseDecision::Close) destroy();
}

void FakeWindow::destroy() {
  if (!m_alive) return;
  // Cleared before destroyed() is called, so a destroy() or request_close() from inside that
  // callback does nothing and the end is reported once. The object itself stays until its owner
  // deletes it.
  m_alive = false;
  m_platform.record("destroy " + attributes.title);
  m_events->destroyed();
}

// Scales the logical size and rounds halves away from zero: at scale 1.0 a width of 800.5 gives
// 801.
PhysicalSize FakeWindow::inner_size() const {
  return {static_cast<std::uint32_t>(std::lround(attributes.inner_size.width * m_scale)),
          static_cast<std::uint32_t>(std::lround(attributes.inner_size.height * m_scale))};
}

void FakeWindow::minimize() { m_platform.record("minimize " + attributes.title); }
void FakeWindow::toggle_maximize() { m_platform.record("toggle-maximize " + attributes.title); }
void FakeWindow::toggle_fullscreen() { m_platform.record("toggle-fullscreen " + attributes.title); }

FakeWebView::FakeWebView(FakePlatform& platform, WindowId window, WebViewAttributes attrs, WebViewEvents& events)
    : attributes(std::move(attrs)), m_platform(platform), m_window(window), m_events(&events), m_url(attributes.url) {}

// The flag outlives the view, because repliers and posted tasks hold a share of it. They read it
// before touching the view.
FakeWebView::~FakeWebView() {
  *m_alive = false;
  std::erase(m_platform.webviews, this);
}

std::shared_ptr<ScriptReplier> FakeWebView::replier() {
  class Replier final : public ScriptReplier {
   public:
    Replier(FakePlatform& platform, FakeWebView& view, std::shared_ptr<bool> alive)
        : m_platform(platform), m_view(&view), m_alive(std::move(alive)) {}
    void reply(std::string script) override {
      // The task copies the pointer and the flag, so it does not need the replier any more. The
      // flag is tested when the task runs, since the view may be destroyed between the reply and
      // that moment.
      m_platform.post([view = m_view, alive = m_alive, script = std::move(script)]() mutable {
        if (*alive) view->evaluate_script(std::move(script), {});
      });
    }

   private:
    FakePlatform& m_platform;
    FakeWebView* m_view;  // there while *m_alive
    std::shared_ptr<bool> m_alive;
  };
  return std::make_shared<Replier>(m_platform, *this, m_alive);
}

// Calls `done` before returning. `evaluate_result` is consulted only when there is a callback;
// while it is unset, the answer is the text "null".
void FakeWebView::evaluate_script(std::string script, EvaluateCallback done) {
  evaluated.push_back(script);
  if (done) {
    done(m_platform.evaluate_result ? m_platform.evaluate_result(script) : Expected<std::string>(std::string("null")));
  }
}

void FakeWebView::reload() {
  ++reloads;
  m_platform.record("reload " + attributes.label);
  m_events->load_committed(m_url);
}

void FakeWebView::focus() { m_platform.record("focus " + attributes.label); }

void FakeWebView::edit(EditCommand command) {
  m_platform.record("edit " + std::to_string(static_cast<int>(command)) + " " + attributes.label);
}

// Changes the current URL without reporting load_committed() or adding to `loads`, unlike
// load_url(). A later reload() reports this URL.
void FakeWebView::show_page(const std::string& html, const std::string& url) {
  m_platform.record("page " + attributes.label + " " + url);
  page_html = html;
  m_url = url;
}

void FakeWebView::terminate_web_process() {
  m_platform.record("terminate " + attributes.label);
  m_events->web_process_terminated(TerminationReason::Requested);
}

// A second dialog replaces the first, whose callback is dropped without a call.
void FakeWebView::show_unresponsive_dialog(const UnresponsiveDialog& d,
                                           std::function<void(UnresponsiveChoice)> choice) {
  m_platform.record("dialog " + attributes.label);
  dialog = d;
  m_dialog_choice = std::move(choice);
}

// Drops the callback uncalled. With no dialog shown, nothing is logged either.
void FakeWebView::close_unresponsive_dialog() {
  if (!dialog) return;
  m_platform.record("dialog-closed " + attributes.label);
  dialog.reset();
  m_dialog_choice = nullptr;
}

// The callback is taken out and the dialog cleared before the call, so the callback can show
// another dialog that is not wiped afterwards. The member is set to nullptr because a moved-from
// std::function has no specified content.
void FakeWebView::answer_dialog(UnresponsiveChoice choice) {
  auto answer = std::move(m_dialog_choice);
  m_dialog_choice = nullptr;
  dialog.reset();
  if (answer) answer(choice);
}

void FakeWebView::ask_notification_permission(const PermissionQuestion& q,
                                              std::function<void(PermissionAnswer)> answer) {
  ++questions_asked;
  question = q;
  m_question_answer = std::move(answer);
}

// Clears before calling, as answer_dialog() does, so that the callback may ask the next question.
void FakeWebView::answer_question(PermissionAnswer choice) {
  auto answer = std::move(m_question_answer);
  m_question_answer = nullptr;
  question.reset();
  if (answer) answer(choice);
}

void FakeWebView::try_close(std::function<void(PageCloseAnswer)> answer) {
  ++try_closes;
  m_platform.record("try-close " + attributes.label);
  m_close_answer = std::move(answer);
  try_close_waiting = true;
  // The number tells a late answer from a current one. A first try takes round 1, cancelling makes
  // it 2 and a second try 3; the task posted for round 1 then finds 3 and does nothing.
  const std::uint64_t round = ++m_try_close_round;
  if (!close_answer) return;
  // Posted, so try_close() returns before the answer arrives. The answer is copied now; changing
  // `close_answer` later affects only later tries. In the task `alive` must be tested first, as
  // reading the round already touches the view.
  m_platform.post([this, alive = m_alive, round, reply = *close_answer] {
    if (*alive && round == m_try_close_round) answer_try_close(reply);
  });
}

// The waiting callback is dropped, not called, and an answer already posted becomes stale through
// the new round.
void FakeWebView::cancel_try_close() {
  if (!try_close_waiting) return;
  ++try_closes_cancelled;
  ++m_try_close_round;
  try_close_waiting = false;
  m_close_answer = nullptr;
}

void FakeWebView::answer_try_close(PageCloseAnswer answer) {
  if (!try_close_waiting) return;
  try_close_waiting = false;
  // An answer given by hand also outdates the posted one. All state is settled before the call, so
  // the callback may start another try.
  ++m_try_close_round;
  auto reply = std::exchange(m_close_answer, nullptr);
  if (reply) reply(answer);
}

void FakeWebView::ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) {
  ++leave_questions;
  m_platform.record("leave-question " + attributes.label);
  leave_question = question;
  m_leave_choice = std::move(choice);
}

void FakeWebView::answer_leave(LeaveChoice choice) {
  auto answer = std::exchange(m_leave_choice, nullptr);
  leave_question.reset();
  if (answer) answer(choice);
}

void FakeWebView::show_notification(const DesktopNotification& notification) {
  ++notifications_sent;
  // A notification with a key already shown replaces the old one and moves to the end: keys a, b,
  // a leave b, a on the desktop, with three counted as sent.
  withdraw_notification(notification.key);
  desktop.push_back(notification);
}

void FakeWebView::withdraw_notification(const std::string& key) {
  std::erase_if(desktop, [&](const DesktopNotification& n) { return n.key == key; });
}

FakePlatform::FakePlatform() {
  // One monitor like the test display: 1440 by 900, a panel of 25 at the top.
  monitor_list.push_back(Monitor{"fake", {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, 1.0, true});
}

FakePlatform::~FakePlatform() = default;

void FakePlatform::run(AppEvents& events) {
  // quit(), choose_quit() and the other event raisers use this pointer, so they work only once
  // run() has begun.
  m_events = &events;
  record("run");
  launched = true;
  events.launch_finished();
  drain();
  while (!stopped) {
    if (m_steps.empty()) {
      ran_out = true;
      break;
    }
    auto step = std::move(m_steps.front());
    // Removed before it runs, so a step can add further steps with then().
    m_steps.pop_front();
    step();
    drain();
    // Reported after a step and the tasks it led to, but not after the first drain or once the
    // loop is stopped.
    if (!stopped) events.events_cleared();
  }
  // From here on post() returns false, also when the steps simply ran out.
  close_queue();
}

void FakePlatform::drain() {
  while (!stopped) {
    std::function<void()> task;
    {
      // The lock covers only the removal. A task may itself call post(), which would deadlock on
      // this mutex if it were still held. Tasks posted that way run in the same drain.
      std::lock_guard lock(m_posted_mutex);
      if (m_posted.empty()) return;
      task = std::move(m_posted.front());
      m_posted.pop_front();
    }
    task();
  }
}

void FakePlatform::stop() {
  // Repeated calls leave a single "stop" in the log.
  if (!stopped) record("stop");
  stopped = true;
}

bool FakePlatform::post(std::function<void()> task) {
  std::lock_guard lock(m_posted_mutex);
  if (!m_accepting) return false;
  m_posted.push_back(std::move(task));
  return true;
}

void FakePlatform::close_queue() {
  std::lock_guard lock(m_posted_mutex);
  m_accepting = false;
}

void FakePlatform::quit() {
  record("quit");
  // The core must answer before the loop is stopped; its answer is kept for the test.
  signal_end = m_events->quit_requested();
  stop();
}

void FakePlatform::choose_quit() {
  record("quit-chosen");
  m_events->quit_chosen();
}

Expected<std::unique_ptr<NativeWindow>> FakePlatform::create_window(const WindowAttributes& attributes,
                                                                    WindowEvents& events) {
  // A planned failure is used up by one call, which neither logs a window nor takes an id; the
  // next call succeeds.
  if (fail_next_window) {
    Error error = *fail_next_window;
    fail_next_window.reset();
    return error;
  }
  record("window " + attributes.title);
  // An installed menu is a bar of `menu_height` in every window.
  WindowAttributes placed = attributes;
  // Uses the menu as it is now: one installed later does not change windows already placed.
  placed.complete_placement(installed_menu ? menu_height : 0);
  auto window = std::make_unique<FakeWindow>(*this, m_next_id++, placed, events);
  windows.push_back(window.get());
  return std::unique_ptr<NativeWindow>(std::move(window));
}

Expected<std::unique_ptr<NativeWebView>> FakePlatform::create_webview(NativeWindow& window,
                                                                      const WebViewAttributes& attributes,
                                                                      WebViewEvents& events) {
  if (fail_next_webview) {
    Error error = *fail_next_webview;
    fail_next_webview.reset();
    return error;
  }
  record("webview " + attributes.label);
  auto view = std::make_unique<FakeWebView>(*this, window.id(), attributes, events);
  webviews.push_back(view.get());
  return std::unique_ptr<NativeWebView>(std::move(view));
}

Expected<void> FakePlatform::install_menu(const MenuBar& menu) {
  // Unlike the window and web view failures, this one stays set until the test clears it.
  if (fail_menu) return *fail_menu;
  record("menu");
  installed_menu = menu;
  return {};
}

// Nothing runs by itself: the timer waits in the map until fire_next_timer() or cancel_timer()
// removes it.
Platform::TimerId FakePlatform::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  const TimerId id = m_next_timer++;
  timers[id] = Timer{delay, std::move(task)};
  return id;
}

void FakePlatform::cancel_timer(TimerId id) { timers.erase(id); }

std::optional<std::chrono::milliseconds> FakePlatform::fire_next_timer() {
  if (timers.empty()) return std::nullopt;
  // Compares the delays as given, not the time since the start. On a tie the first in the map
  // wins, which is the lower id: with delays 500, 100, 100 for ids 1, 2, 3, timer 2 runs.
  auto due = std::min_element(timers.begin(), timers.end(),
                              [](const auto& a, const auto& b) { return a.second.delay < b.second.delay; });
  Timer timer = std::move(due->second);
  // Erased before its task runs, so the task can start or cancel timers; the local copy keeps the
  // task alive meanwhile.
  timers.erase(due);
  timer.task();
  return timer.delay;
}

// Also finds a window after destroy(), since only its destructor takes it off the list.
FakeWindow* FakePlatform::window(WindowId id) const {
  auto it = std::find_if(windows.begin(), windows.end(), [id](auto* w) { return w->id() == id; });
  return it == windows.end() ? nullptr : *it;
}

// If labels repeat, the view created first is returned.
FakeWebView* FakePlatform::webview(const std::string& label) const {
  auto it = std::find_if(webviews.begin(), webviews.end(), [&](auto* v) { return v->attributes.label == label; });
  return it == webviews.end() ? nullptr : *it;
}

}  // namespace kelmora::platform::fake
