#pragma once
// A recording backend for the fast tests: no display, no engine. It records
// what the shell asked for, in order, and lets a test raise platform events.
//
// The loop: run() reports launch finished, then alternates between draining
// posted tasks and running the next scripted step (then()) until stop() or
// until the steps run out (`ran_out` tells which).

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::platform::fake {

class FakePlatform;

class FakeWindow final : public NativeWindow {
 public:
  FakeWindow(FakePlatform& platform, WindowId id, WindowAttributes attributes, WindowEvents& events);
  ~FakeWindow() override;

  WindowId id() const override { return m_id; }
  void request_close() override;
  void destroy() override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override { return m_position; }
  double scale_factor() const override { return m_scale; }
  bool is_visible() const override { return m_alive && attributes.visible; }
  void minimize() override;
  void toggle_maximize() override;
  void toggle_fullscreen() override;
  void set_attention(bool wanted) override { attention = wanted; }

  bool alive() const { return m_alive; }
  bool attention = false;  // asking for the person's attention
  WindowEvents& events() { return *m_events; }

  WindowAttributes attributes;

 private:
  FakePlatform& m_platform;
  WindowId m_id;
  WindowEvents* m_events;
  bool m_alive = true;
  double m_scale = 1.0;
  PhysicalPosition m_position;
};

class FakeWebView final : public NativeWebView {
 public:
  FakeWebView(FakePlatform& platform, WindowId window, WebViewAttributes attributes, WebViewEvents& events);
  ~FakeWebView() override;

  void evaluate_script(std::string script, EvaluateCallback done) override;
  void reload() override;
  std::string current_url() const override { return m_url; }
  void load_url(const std::string& url) override {
    m_url = url;
    loads.push_back(url);
    m_events->load_committed(url);
  }
  void focus() override;
  void edit(EditCommand command) override;
  void show_page(const std::string& html, const std::string& url) override;
  void terminate_web_process() override;
  void show_unresponsive_dialog(const UnresponsiveDialog& dialog,
                                std::function<void(UnresponsiveChoice)> choice) override;
  void close_unresponsive_dialog() override;

  void ask_notification_permission(const PermissionQuestion& question,
                                   std::function<void(PermissionAnswer)> answer) override;
  void set_notification_permissions(const NotificationPermissions& permissions) override {
    notification_permissions = permissions;
  }
  void show_notification(const DesktopNotification& notification) override;
  void withdraw_notification(const std::string& key) override;
  void close_page_notification(std::uint64_t id) override { page_closed.push_back(id); }
  void click_page_notification(std::uint64_t id) override { page_clicked.push_back(id); }
  void try_close(std::function<void(PageCloseAnswer)> answer) override;
  void cancel_try_close() override;
  void ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) override;

  // Answers the try-close that waits, as the page would.
  void answer_try_close(PageCloseAnswer answer);
  // Answers the leave question that is shown, as the person would.
  void answer_leave(LeaveChoice choice);

  // Answers the dialog that is shown, as the person would.
  void answer_dialog(UnresponsiveChoice choice);
  // Answers the notification question that is shown, as the person would.
  void answer_question(PermissionAnswer answer);

  WebViewEvents& events() { return *m_events; }
  WindowId window() const { return m_window; }
  // What answers a script message of this web view: a posted evaluation,
  // dropped once the web view is gone.
  std::shared_ptr<ScriptReplier> replier();

  WebViewAttributes attributes;
  std::vector<std::string> evaluated;  // every script, in order
  int reloads = 0;
  std::vector<std::string> loads;              // load_url calls, in order
  std::string page_html;                       // the last page of the shell's own
  std::optional<UnresponsiveDialog> dialog;    // the dialog now shown
  std::optional<PermissionQuestion> question;  // the notification question now shown
  int questions_asked = 0;
  NotificationPermissions notification_permissions;  // as last handed to the engine
  std::vector<DesktopNotification> desktop;          // on the desktop now, oldest first
  int notifications_sent = 0;                        // every show_notification
  std::vector<std::uint64_t> page_closed;            // close_page_notification calls
  std::vector<std::uint64_t> page_clicked;
  // How the page answers a try-close, in a later iteration of the loop (as
  // the engine does); unset: it does not answer (answer_try_close may).
  std::optional<PageCloseAnswer> close_answer = PageCloseAnswer::Close;
  int try_closes = 0;                           // every try_close
  bool try_close_waiting = false;               // one waits for its answer
  int try_closes_cancelled = 0;                 // cancel_try_close with one waiting
  std::optional<LeaveQuestion> leave_question;  // the leave question now shown
  int leave_questions = 0;

 private:
  std::function<void(PageCloseAnswer)> m_close_answer;
  std::function<void(LeaveChoice)> m_leave_choice;
  std::uint64_t m_try_close_round = 0;
  FakePlatform& m_platform;
  std::function<void(UnresponsiveChoice)> m_dialog_choice;
  std::function<void(PermissionAnswer)> m_question_answer;
  WindowId m_window;
  WebViewEvents* m_events;
  std::string m_url;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class FakePlatform final : public Platform {
 public:
  FakePlatform();
  ~FakePlatform() override;

  Expected<InstanceClaim> claim_instance() override {
    ++claims;
    return instance_claim;
  }
  void run(AppEvents& events) override;
  void stop() override;
  bool post(std::function<void()> task) override;
  void activate() override { record("activate"); }
  std::vector<Monitor> monitors() const override { return monitor_list; }
  Expected<std::unique_ptr<NativeWindow>> create_window(const WindowAttributes& attributes,
                                                        WindowEvents& events) override;
  Expected<std::unique_ptr<NativeWebView>> create_webview(NativeWindow& window, const WebViewAttributes& attributes,
                                                          WebViewEvents& events) override;
  Expected<void> install_menu(const MenuBar& menu) override;
  std::optional<std::string> engine_version() const override { return engine; }
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  std::vector<std::string> languages() const override { return language_list; }
  RenderingFacts rendering_facts() const override { return rendering; }
  std::optional<std::string> website_data_folder(const WebViewAttributes& attributes) const override {
    if (attributes.incognito || !data_root) return std::nullopt;
    return attributes.data_directory ? *attributes.data_directory : *data_root + "/" + attributes.app_identifier;
  }

  // Test controls.
  void then(std::function<void()> step) { m_steps.push_back(std::move(step)); }
  void record(std::string entry) { log.push_back(std::move(entry)); }
  // Raising platform events (main thread, inside run()).
  void quit();  // SIGTERM and the like: quit_requested, then the loop stops
  // The person chose Quit (the menu item or its key): the core decides.
  void choose_quit();
  ReopenAnswer reopen(bool has_visible_windows) { return m_events->reopen(has_visible_windows); }
  void opened(std::vector<std::string> urls) { m_events->opened(std::move(urls)); }
  void activate_menu(const std::string& id) { m_events->menu_activated(id); }
  // Stops accepting posted tasks, as a loop that has ended.
  void close_queue();
  // Runs the posted tasks now, as the loop would between two steps.
  void drain();
  // Runs the timer that is due first (time is not simulated: only the order
  // and the delays are). Returns its delay, or nullopt when none is pending.
  std::optional<std::chrono::milliseconds> fire_next_timer();

  FakeWindow* window(WindowId id) const;
  FakeWebView* webview(const std::string& label) const;
  std::vector<FakeWindow*> windows;
  std::vector<FakeWebView*> webviews;

  std::vector<std::string> log;  // "activate", "window <title>", "webview <label>", "menu", "stop", ...
  std::vector<Monitor> monitor_list;
  std::vector<std::string> language_list = {"C"};
  RenderingFacts rendering{true, std::string("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), std::nullopt};
  std::optional<std::string> data_root;  // where website data folders are (unset: kept nowhere)
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  std::map<TimerId, Timer> timers;  // pending, by id
  std::optional<std::string> engine = std::string("2.50.6");
  std::optional<MenuBar> installed_menu;
  std::optional<SignalEnd> signal_end;  // the core's answer to the last quit()
  double menu_height = 0;               // what an installed menu adds above the web view
  std::optional<Error> fail_next_window;
  std::optional<Error> fail_next_webview;
  std::optional<Error> fail_menu;
  Expected<InstanceClaim> instance_claim = InstanceClaim::Primary;  // what claim_instance() answers
  int claims = 0;
  bool ran_out = false;
  bool stopped = false;
  bool launched = false;
  // Returned to evaluate_script callbacks.
  std::function<Expected<std::string>(const std::string&)> evaluate_result;

 private:
  friend class FakeWindow;
  friend class FakeWebView;

  AppEvents* m_events = nullptr;
  std::deque<std::function<void()>> m_steps;
  std::mutex m_posted_mutex;
  std::deque<std::function<void()>> m_posted;
  bool m_accepting = true;
  WindowId m_next_id = 1;
  TimerId m_next_timer = 1;
};

}  // namespace kelmora::platform::fake
