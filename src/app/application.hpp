#pragma once
// The running application: the lifecycle reactions to what the platform
// reports, the command groups, the menu, the shared state and the shell's
// windows. Main thread, except request_exit().

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/state_store.hpp"
#include "bridge/channels.hpp"
#include "bridge/command_group.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/event_hub.hpp"
#include "bridge/groups.hpp"
#include "bridge/invoke_key.hpp"
#include "platform/platform.hpp"
#include "platform/run_event.hpp"
#include "shell/shell.hpp"
#include "support/fatal.hpp"
#include "support/resource_table.hpp"
#include "support/worker_pool.hpp"

namespace kelmora::app {

// The run events are plain data of the platform layer, so that the shell and
// the command groups below the application can name them.
using platform::PreventSlot;
using platform::RunEvent;

// How long after SIGTERM, SIGINT or SIGHUP the process ends with status 0
// should the loop still not have returned (a dialog's own loop that closing
// it did not end).
inline constexpr std::chrono::milliseconds kSignalEndGuard{700};

using RunCallback = std::function<void(const RunEvent&)>;
using MenuListener = std::function<void(const std::string& menu_id)>;

// What start-up hands the application.
struct AppParts {
  GeneratedContext context;
  bridge::InvokeKey invoke_key;
  std::string invoke_initialization;  // rendered once per run
  std::string os_name;
  // The builder's setup work (none in this program).
  std::function<Expected<void>()> setup;
  bool activate_at_launch = true;
};

class Application final : public platform::AppEvents, public shell::ShellDelegate {
 public:
  Application(platform::Platform& platform, AppParts parts);
  ~Application() override;

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Registers a command group (its settings come from the configuration's
  // `plugins` section); a group of the same name is replaced.
  Expected<void> register_group(std::unique_ptr<bridge::CommandGroup> group);
  // Installs the menu as the application menu, then puts it in the registry
  // and makes it the current menu. A menu the system refuses is neither.
  Expected<void> set_menu(platform::MenuBar menu);
  std::optional<platform::MenuBar> current_menu() const;
  std::vector<std::string> menu_registry_ids() const;

  void add_menu_listener(MenuListener listener);
  void add_window_menu_listener(const std::string& window_label, MenuListener listener);

  // Runs the event loop until the process is to end; returns how it ends (the
  // exit status, or the setup failure at ready with its report). The entry
  // ends the process with it.
  Outcome run(RunCallback callback);

  // Any thread: asks the loop to exit with `code`. A receiver of "exit
  // requested" may prevent it. When the loop no longer takes messages, the
  // exit runs at once and the process ends with `code`.
  void request_exit(int code);

  platform::Platform& platform() { return m_platform; }
  StateStore& state() { return m_state; }
  const GeneratedContext& context() const { return m_context; }
  bridge::GroupRegistry& groups() { return m_groups; }
  shell::Shell& shell() { return *m_shell; }
  bridge::EventHub& events() { return *m_events; }
  bridge::ChannelDataQueue& channel_queue() { return *m_channel_queue; }
  std::shared_ptr<bridge::ChannelDataQueue> channel_queue_ptr() { return m_channel_queue; }
  ResourceTable& resources() { return m_resources; }
  const bridge::InvokeKey& invoke_key() const { return m_key; }

  // Test seams: hears each resource table as the exit cleanup clears it
  // ("app", "window <label>", "webview <label>"); ends the process where the
  // lifecycle must (request_exit without a loop).
  std::function<void(const std::string&)> cleanup_observer;
  std::function<void(int status)> end_process;

  // platform::AppEvents
  void launch_finished() override;
  platform::SignalEnd quit_requested() override;
  void quit_chosen() override;
  platform::ReopenAnswer reopen(bool has_visible_windows) override;
  void opened(std::vector<std::string> urls) override;
  void menu_activated(const std::string& menu_id) override;
  void events_cleared() override;

  // shell::ShellDelegate
  void window_event(const std::string& label, std::string_view event, PreventSlot* prevent) override;
  void webview_event(const std::string& label, std::string_view event) override;
  void window_gone(const std::string& label, bool last) override;

 private:
  void emit(const RunEvent& event);
  void ready();
  void exit_requested(std::optional<int> code);
  void decide_exit(int code);
  void finish();  // the exit event, once, then the cleanup

  // The event hub reaches pages through the shell, which needs the hub to be
  // made: this forwards to the shell once it exists.
  class Pages final : public bridge::PageDirectory {
   public:
    shell::Shell* shell = nullptr;
    std::vector<bridge::PageRef> pages() const override;
    void evaluate(const std::string& webview_label, std::string script) override;
  };

  platform::Platform& m_platform;
  GeneratedContext m_context;
  bridge::InvokeKey m_key;
  std::string m_invoke_initialization;
  std::string m_os_name;
  std::function<Expected<void>()> m_setup;
  bool m_activate_at_launch;

  StateStore m_state;
  ResourceTable m_resources;
  bridge::GroupRegistry m_groups;
  std::shared_ptr<bridge::ChannelDataQueue> m_channel_queue;
  std::unique_ptr<support::WorkerPool> m_pool;
  std::unique_ptr<bridge::CommandDispatch> m_dispatch;
  Pages m_pages;
  std::unique_ptr<bridge::EventHub> m_events;
  std::unique_ptr<shell::Shell> m_shell;

  mutable std::mutex m_menu_mutex;  // the menu registry
  std::map<std::string, platform::MenuBar> m_menus;
  mutable std::mutex m_current_menu_mutex;  // the current-menu slot
  std::optional<platform::MenuBar> m_current_menu;
  std::vector<MenuListener> m_menu_listeners;
  std::vector<std::pair<std::string, MenuListener>> m_window_menu_listeners;

  RunCallback m_callback;
  bool m_setup_done = false;
  bool m_exit_decided = false;
  int m_exit_code = 0;
  std::optional<Outcome> m_setup_failure;
  std::once_flag m_finish_once;
};

}  // namespace kelmora::app
