#include "app/application.hpp"

#include <algorithm>

#include "support/fatal.hpp"
#include "support/url.hpp"

namespace kelmora::app {
namespace {

RunEvent event_of(RunEvent::Kind kind, const std::function<void(RunEvent&)>& fill = {}) {
  RunEvent event;
  event.kind = kind;
  if (fill) fill(event);
  return event;
}

}  // namespace

std::vector<bridge::PageRef> Application::Pages::pages() const {
  return shell ? shell->pages() : std::vector<bridge::PageRef>{};
}

void Application::Pages::evaluate(const std::string& webview_label, std::string script) {
  if (shell) shell->evaluate(webview_label, std::move(script));
}

Application::Application(platform::Platform& platform, AppParts parts)
    : m_platform(platform),
      m_context(std::move(parts.context)),
      m_key(std::move(parts.invoke_key)),
      m_invoke_initialization(std::move(parts.invoke_initialization)),
      m_os_name(std::move(parts.os_name)),
      m_setup(std::move(parts.setup)),
      m_activate_at_launch(parts.activate_at_launch),
      m_channel_queue(std::make_shared<bridge::ChannelDataQueue>()),
      m_pool(std::make_unique<support::WorkerPool>()) {
  end_process = [](int status) { kelmora::end_process(Outcome::exit(status)); };
  m_dispatch = std::make_unique<bridge::CommandDispatch>(*m_context.authority, m_groups);
  m_events = std::make_unique<bridge::EventHub>(m_pages);
  m_shell = std::make_unique<shell::Shell>(shell::ShellServices{
      m_platform,
      m_context.config,
      m_context.icon,
      *m_context.assets,
      *m_pool,
      m_key,
      m_invoke_initialization,
      m_os_name,
      [this] { return m_groups.page_scripts(); },
      *m_dispatch,
      *m_events,
      [this](const std::string& label, std::string_view event) {
        return !m_events->listener_ids(label, event).empty();
      },
      [this](const std::string& label) { bridge::forget_webview(label, *m_events, *m_channel_queue); },
      *this,
  });
  m_pages.shell = m_shell.get();
}

Application::~Application() {
  m_pages.shell = nullptr;
  m_shell.reset();
  m_pool.reset();
}

Expected<void> Application::register_group(std::unique_ptr<bridge::CommandGroup> group) {
  const auto it = m_context.config.plugins.find(group->name());
  const nlohmann::json settings = it == m_context.config.plugins.end() ? nlohmann::json() : it->second;
  return m_groups.register_group(std::move(group), settings);
}

Expected<void> Application::set_menu(platform::MenuBar menu) {
  // Installed first: a menu the system refuses is neither registered nor
  // current.
  if (auto installed = m_platform.install_menu(menu); !installed) return installed.error();
  // The registry lock is released before the current-menu lock is taken:
  // never both at once.
  {
    std::lock_guard lock(m_menu_mutex);
    m_menus.insert_or_assign(menu.id, menu);
  }
  std::lock_guard lock(m_current_menu_mutex);
  m_current_menu = std::move(menu);
  return {};
}

std::optional<platform::MenuBar> Application::current_menu() const {
  std::lock_guard lock(m_current_menu_mutex);
  return m_current_menu;
}

std::vector<std::string> Application::menu_registry_ids() const {
  std::lock_guard lock(m_menu_mutex);
  std::vector<std::string> ids;
  for (const auto& [id, menu] : m_menus) ids.push_back(id);
  return ids;
}

void Application::add_menu_listener(MenuListener listener) { m_menu_listeners.push_back(std::move(listener)); }

void Application::add_window_menu_listener(const std::string& window_label, MenuListener listener) {
  m_window_menu_listeners.emplace_back(window_label, std::move(listener));
}

Outcome Application::run(RunCallback callback) {
  m_callback = std::move(callback);
  // One running instance: a launch handed over to the running one ends here,
  // successfully and before its loop starts, so it raises no run event.
  // A launch refused outright says why in one line, without a failure report.
  auto claim = m_platform.claim_instance();
  if (!claim) return Outcome{kFailureStatus, m_context.identity.name + ": " + claim.error().message + "\n"};
  if (*claim == platform::InstanceClaim::HandedOver) return Outcome::exit(0);
  if (*claim == platform::InstanceClaim::PrimaryUnguarded)
    write_to_stderr(m_context.identity.name +
                    ": the website data folder's file system cannot lock files; this run goes on, but nothing "
                    "stops a second launch from using the same website data\n");
  m_platform.run(*this);
  if (m_setup_failure) return *m_setup_failure;
  finish();
  return Outcome::exit(m_exit_code);
}

void Application::emit(const RunEvent& event) {
  // Command groups first, in registration order, then the run callback.
  m_groups.for_each([&](bridge::CommandGroup& group) { group.on_run_event(event); });
  if (m_callback) m_callback(event);
}

void Application::launch_finished() {
  // Bring the application to the front, then raise ready.
  if (m_activate_at_launch) m_platform.activate();
  ready();
}

void Application::ready() {
  if (m_setup_done) return;
  m_setup_done = true;
  Expected<void> result;
  for (const auto& description : m_context.config.app.windows) {
    if (!description.create) continue;
    result = m_shell->create_window(description);
    if (!result) break;
  }
  // The embedded asset table needs no preparation.
  if (result && m_setup) result = m_setup();
  if (!result) {
    // The shell does not go on without its windows: the loop stops at once,
    // with no exit event and no cleanup, and the run ends as a failure.
    m_setup_failure = Outcome{kSetupFailureStatus, "Failed to setup app: " + result.error().message + "\n"};
    m_platform.stop();
    return;
  }
  emit(event_of(RunEvent::Kind::Ready));
}

platform::SignalEnd Application::quit_requested() {
  // Quit: no close request, destroyed or exit-requested event; the exit event
  // and the cleanup follow once the loop has stopped.
  if (!m_exit_decided) {
    m_exit_decided = true;
    m_exit_code = 0;
  }
  // Whatever is open ends: every dialog is closed as if the person closed
  // it (even the leave question: a signal does not wait for the page), and a
  // loop that still does not return cannot keep the process from ending
  // within a second, since a session that logs out sends the signal and
  // waits for the program to go.
  return platform::SignalEnd{.close_dialogs = true, .last_guard = kSignalEndGuard};
}

void Application::quit_chosen() {
  // The person's Quit asks every page first; once all let go, the quit goes
  // on exactly as a signal's does. Stay keeps everything running.
  if (m_exit_decided) return;
  m_shell->ask_pages_before_quit([this] {
    if (m_exit_decided) return;
    quit_requested();
    m_platform.stop();
  });
}

platform::ReopenAnswer Application::reopen(bool has_visible_windows) {
  emit(event_of(RunEvent::Kind::Reopen, [&](RunEvent& e) { e.has_visible_windows = has_visible_windows; }));
  // Launching again brings the program back, minimised or not.
  return platform::ReopenAnswer{.system_handles = has_visible_windows, .bring_windows_back = true};
}

void Application::opened(std::vector<std::string> urls) {
  std::vector<std::string> valid;
  for (auto& u : urls) {
    if (auto parsed = url::parse(u)) valid.push_back(parsed->href());
  }
  emit(event_of(RunEvent::Kind::Opened, [&](RunEvent& e) { e.urls = std::move(valid); }));
}

void Application::menu_activated(const std::string& menu_id) {
  // Delivered as a message of the loop, in a later iteration.
  const bool posted = m_platform.post([this, menu_id] {
    for (auto& listener : m_menu_listeners) listener(menu_id);
    for (auto& [label, listener] : m_window_menu_listeners)
      if (m_shell->has_window(label)) listener(menu_id);
    emit(event_of(RunEvent::Kind::MenuActivation, [&](RunEvent& e) { e.detail = menu_id; }));
  });
  (void)posted;  // a loop that is gone drops the activation without a report
}

void Application::events_cleared() { emit(event_of(RunEvent::Kind::EventsCleared)); }

void Application::window_event(const std::string& label, std::string_view event, PreventSlot* prevent) {
  emit(event_of(RunEvent::Kind::WindowEvent, [&](RunEvent& e) {
    e.label = label;
    e.detail = std::string(event);
    e.prevent = prevent;
  }));
}

void Application::webview_event(const std::string& label, std::string_view event) {
  emit(event_of(RunEvent::Kind::WebViewEvent, [&](RunEvent& e) {
    e.label = label;
    e.detail = std::string(event);
  }));
}

void Application::window_gone(const std::string&, bool last) {
  if (last) exit_requested(std::nullopt);
}

void Application::exit_requested(std::optional<int> code) {
  PreventSlot slot;
  emit(event_of(RunEvent::Kind::ExitRequested, [&](RunEvent& e) {
    e.exit_code = code;
    e.prevent = &slot;
  }));
  if (!slot.prevented) decide_exit(code.value_or(0));
}

void Application::decide_exit(int code) {
  if (m_exit_decided) return;
  m_exit_decided = true;
  m_exit_code = code;
  m_platform.stop();
}

void Application::request_exit(int code) {
  const bool posted = m_platform.post([this, code] { exit_requested(code); });
  if (!posted) {
    finish();
    end_process(code);
  }
}

void Application::finish() {
  std::call_once(m_finish_once, [this] {
    emit(event_of(RunEvent::Kind::Exit));
    m_resources.clear();
    if (cleanup_observer) cleanup_observer("app");
    m_shell->clear_resources(cleanup_observer);
  });
}

}  // namespace kelmora::app
