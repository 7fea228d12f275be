#pragma once
// The shell's windows and web views: made from window descriptions, kept by
// label, and turned into page events and run events. Main thread, except the
// PageDirectory calls, which any thread may make.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/events.hpp"
#include "bridge/invoke.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/page_directory.hpp"
#include "config/app_config.hpp"
#include "content/asset_table.hpp"
#include "platform/platform.hpp"
#include "platform/run_event.hpp"
#include "support/resource_table.hpp"
#include "support/worker_pool.hpp"

namespace kelmora::content {
class LocalContentHandler;
}
namespace kelmora::bridge {
class IpcSchemeHandler;
class IpcMessageHandler;
}  // namespace kelmora::bridge

namespace kelmora::shell {
namespace notifications {
class NotificationService;
}
namespace closing {
class LeaveCheck;
}

// Where the shell's run events go (the application's lifecycle).
class ShellDelegate {
 public:
  virtual ~ShellDelegate() = default;
  // A window event ("close-requested", "destroyed", "resized", ...) for the
  // run loop's receivers. `prevent` is set for close requests.
  virtual void window_event(const std::string& label, std::string_view event, platform::PreventSlot* prevent) = 0;
  virtual void webview_event(const std::string& label, std::string_view event) = 0;
  // The window is gone; `last` when no window is left.
  virtual void window_gone(const std::string& label, bool last) = 0;
};

struct ShellServices {
  platform::Platform& platform;
  const config::AppConfig& config;
  config::Icon icon;
  const content::AssetTable& assets;
  support::WorkerPool& pool;
  const bridge::InvokeKey& key;
  std::string invoke_initialization;  // rendered once per run
  std::string os_name;
  // The page scripts of the registered command groups, in registration order.
  std::function<std::vector<std::string>()> group_scripts;
  bridge::RequestSink& dispatch;
  bridge::EventPublisher& events;
  // Whether a page of this web view listens for the event.
  std::function<bool(const std::string& webview_label, std::string_view event)> page_listens;
  // Drops the page listeners and queued channel data of a web view.
  std::function<void(const std::string& webview_label)> forget_page;
  ShellDelegate& delegate;
};

class Shell final : public bridge::PageDirectory {
 public:
  explicit Shell(ShellServices services);
  ~Shell() override;

  // Makes the native window for `description`, then its web view. On failure nothing
  // of it remains.
  Expected<void> create_window(const config::WindowDescription& description);

  bool has_window(const std::string& label) const;
  bool has_webview(const std::string& label) const;
  std::size_t window_count() const;
  platform::NativeWindow* native_window(const std::string& label) const;
  platform::NativeWebView* native_webview(const std::string& label) const;

  // The person chose Quit: every page is asked first, window by window,
  // and `quit` runs once all of them let go. Not when the person chose to
  // stay, nor while another close is being asked about (false then).
  bool ask_pages_before_quit(std::function<void()> quit);

  // The exit cleanup after the application's own table: every window's
  // resource table, then every web view's. `cleared` (if set) hears
  // "window <label>" and "webview <label>" as each is cleared.
  void clear_resources(const std::function<void(const std::string&)>& cleared = {});

  // PageDirectory
  std::vector<bridge::PageRef> pages() const override;
  void evaluate(const std::string& webview_label, std::string script) override;

 private:
  struct WindowRecord;
  struct WebViewRecord;
  friend struct WindowRecord;
  friend struct WebViewRecord;

  Expected<void> create_webview(WindowRecord& window, const config::WindowDescription& description);
  // A close of the window by the person: its pages are asked first.
  void close_asked(const std::string& window_label);
  // The close sequence once the pages let go: the close request to the page
  // and the run loop, then the window goes unless a listener holds it.
  void close_window(const std::string& window_label);
  // Of one window, or of every window (by label).
  std::vector<std::string> webview_labels(const std::optional<std::string>& window_label) const;
  void window_destroyed(WindowRecord& window);
  void release_later(std::unique_ptr<WindowRecord> record);
  WindowRecord* find_window(const std::string& label) const;
  WebViewRecord* find_webview(const std::string& label) const;

  ShellServices m_services;
  std::unique_ptr<notifications::NotificationService> m_notifications;
  std::unique_ptr<closing::LeaveCheck> m_leave_check;
  mutable std::mutex m_windows_mutex;
  std::map<std::string, std::unique_ptr<WindowRecord>> m_windows;
  mutable std::mutex m_webviews_mutex;
  std::map<std::string, WebViewRecord*> m_webviews;  // owned by their window records
  std::vector<std::unique_ptr<WindowRecord>> m_released;
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// The address a web view starts on: http(s) and custom-scheme addresses as
// they are, a local path resolved against the local content origin.
std::string start_address(const config::WebviewUrl& url);

}  // namespace kelmora::shell
