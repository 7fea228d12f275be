/*
 * Creates, finds, closes and releases the application's windows and their web views. A new window
 * gets a record, a native window, an entry in the window map and then its web view. A close first
 * goes through the leave check, then to listening pages and the delegate, and only then destroys
 * the native window; the destruction takes the record out of the maps and frees it from a later
 * task. The window map owns the records, while the web view map holds plain pointers into them,
 * each map under its own mutex. Posted tasks test a shared alive flag before they touch the shell.
 */
#include "shell/shell.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "content/local_content.hpp"
#include "shell/closing.hpp"
#include "shell/desktop_texts.hpp"
#include "shell/notifications.hpp"
#include "shell/placement.hpp"
#include "shell/texts.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

#include "shell/shell_detail.hpp"
#include "shell/shell_records.hpp"

namespace kelmora::shell {

using namespace detail;

Shell::Shell(ShellServices services)
    : m_services(std::move(services)),
      m_notifications(std::make_unique<notifications::NotificationService>(
          m_services.platform, notifications::NotificationService::Settings{
                                   m_services.config.productName.value_or(m_services.config.identifier)})) {
  // The leave check is given labels and looks views up at each call, so a view that has gone in
  // the meantime gives null or false rather than a stale pointer.
  m_leave_check = std::make_unique<closing::LeaveCheck>(
      m_services.platform,
      [this](const std::string& label) -> platform::NativeWebView* {
        auto* view = find_webview(label);
        return view ? view->native.get() : nullptr;
      },
      [this](const std::string& label) {
        auto* view = find_webview(label);
        return view && view->used_by_person;
      },
      [this] {
        // The language is read when the question is put, not when the shell is built.
        return leave_question(texts::language_for(m_services.platform.languages()),
                              m_services.config.productName.value_or(m_services.config.identifier));
      });
}

// The alive flag falls first, so tasks still queued do nothing. The leave check goes next, while
// the maps its callbacks search still exist.
Shell::~Shell() {
  *m_alive = false;
  m_leave_check.reset();
  // Declared outside the locked block so that the records are destroyed at the end of the
  // destructor, with neither mutex held and the web view map already emptied of pointers to them.
  std::map<std::string, std::unique_ptr<WindowRecord>> windows;
  {
    std::lock_guard lock(m_windows_mutex);
    windows.swap(m_windows);
  }
  for (auto& [label, record] : windows) record->abandoned = true;
  {
    std::lock_guard lock(m_webviews_mutex);
    m_webviews.clear();
  }
}

// Fails without a trace in the maps: either nothing was registered yet, or the entry is taken out
// again. The created event is published only on full success.
Expected<void> Shell::create_window(const config::WindowDescription& description) {
  if (has_window(description.label))
    return Error("WindowLabelAlreadyExists", "a window with label `" + description.label + "` already exists");
  std::optional<platform::WindowId> parent;
  if (description.parent) {
    // The parent must already have its native window, since its id is passed on.
    WindowRecord* parent_record = find_window(*description.parent);
    if (!parent_record || !parent_record->native)
      return Error("WindowNotFound", "window `" + *description.parent + "` not found");
    parent = parent_record->native->id();
  }

  platform::WindowAttributes a;
  a.title = description.title;
  // The window fits the screen with the menu bar the backend puts in it,
  // whose height is known once the bar is built in the window.
  a.place = [description, monitors = m_services.platform.monitors()](double menu_bar_height) {
    // Works on copies of the description and of the monitor list taken when the window was asked
    // for, so it does not depend on the caller's reference.
    return compute_placement(description, monitors, menu_bar_height);
  };
  a.min_width = description.minWidth;
  a.min_height = description.minHeight;
  a.max_width = description.maxWidth;
  a.max_height = description.maxHeight;
  a.decorations = description.decorations;
  a.resizable = description.resizable;
  a.minimizable = description.minimizable;
  a.closable = description.closable;
  a.maximizable = description.maximizable;
  a.always_on_top = description.alwaysOnTop;  // applied after always-on-bottom, which it clears
  a.visible_on_all_workspaces = description.visibleOnAllWorkspaces;
  a.skip_taskbar = description.skipTaskbar;
  a.focus = description.focus;
  a.focusable = description.focusable;
  a.visible = description.visible;
  a.maximized = description.maximized;
  a.fullscreen = description.fullscreen;
  a.transparent = description.transparent;
  a.shadow = description.shadow;
  if (description.theme)
    a.theme = *description.theme == config::Theme::Dark ? platform::Theme::Dark : platform::Theme::Light;
  if (description.backgroundColor) a.background_color = to_rgba(*description.backgroundColor);
  a.parent = parent;
  a.window_class = description.windowClassname;
  if (m_services.icon.rgba)
    a.icon =
        platform::IconView{{m_services.icon.rgba, m_services.icon.size}, m_services.icon.width, m_services.icon.height};

  // The record comes first because the native window is created with a reference to it. If that
  // fails, the record simply goes out of scope.
  auto record = std::make_unique<WindowRecord>(*this, description);
  auto native = m_services.platform.create_window(a, *record);
  if (!native) {
    log::error("failed to create window: " + native.error().message);
    return native.error();
  }
  record->native = std::move(*native);
  // Moving the owning pointer into the map does not move the record, so this pointer stays good.
  WindowRecord* window = record.get();
  {
    // Registered before its web view exists.
    std::lock_guard lock(m_windows_mutex);
    m_windows.emplace(description.label, std::move(record));
  }

  if (auto made = create_webview(*window, description); !made) {
    log::error("failed to create webview: " + made.error().message);
    std::unique_ptr<WindowRecord> owned;
    {
      std::lock_guard lock(m_windows_mutex);
      auto it = m_windows.find(description.label);
      // Out of the map before the native window is destroyed: should that lead to
      // window_destroyed, it finds no entry and returns without announcing a window that was never
      // announced as created.
      owned = std::move(it->second);
      m_windows.erase(it);
    }
    owned->abandoned = true;
    owned->native->destroy();
    release_later(std::move(owned));
    return made.error();
  }
  // By now the label can be found in the maps by whoever receives this.
  m_services.events.publish("shell://window-created", {{"label", description.label}});
  return {};
}

platform::CloseDecision Shell::WindowRecord::close_requested() {
  // The window stays for now: its pages are asked first, and the close goes
  // on once they let go.
  shell.close_asked(label);
  // Prevented in every case; the real close comes from close_window, which destroys the native
  // window directly.
  return platform::CloseDecision::Prevent;
}

// No label means the views of every window; an unknown label gives an empty list. Labels are
// copied out so that the lock is not held while pages are asked.
std::vector<std::string> Shell::webview_labels(const std::optional<std::string>& window_label) const {
  std::vector<std::string> labels;
  std::lock_guard lock(m_windows_mutex);
  for (const auto& [label, record] : m_windows) {
    if (window_label && label != *window_label) continue;
    for (const auto& view : record->webviews) labels.push_back(view->label);
  }
  return labels;
}

void Shell::close_asked(const std::string& window_label) {
  // A close asked for while another one waits for an answer (the question
  // is on screen) is not heeded: the person answers that one first.
  m_leave_check->start(webview_labels(window_label), [this, window_label](bool leave) {
    // Carries the label, not a record, because the window may be gone by the time the answer
    // arrives; close_window then returns at once.
    if (leave) close_window(window_label);
  });
}

// Asks the pages of all windows as one check. `quit` runs only if the answer is to leave, and no
// window is closed here.
bool Shell::ask_pages_before_quit(std::function<void()> quit) {
  return m_leave_check->start(webview_labels(std::nullopt), [quit = std::move(quit)](bool leave) {
    if (leave) quit();
  });
}

// Runs after the leave check has let go. A missing window or one without a native part is ignored.
void Shell::close_window(const std::string& window_label) {
  WindowRecord* window = find_window(window_label);
  if (!window || !window->native) return;
  // A page in this window that listens for close requests holds the close
  // and decides itself; the page hears of the request in every case.
  platform::PreventSlot slot;
  // One listening view is enough to hold the close for the whole window.
  for (const auto& view : window->webviews)
    if (m_services.page_listens(view->label, "shell://close-requested")) slot.prevent();
  m_services.events.publish("shell://close-requested", nullptr, detail::window_target(window_label));
  m_services.delegate.window_event(window_label, "close-requested", &slot);
  // Tested only after both the pages and the delegate had their turn, as either can set the slot.
  // The receivers may also have removed the window, so `window` is compared with a fresh lookup
  // before it is read again.
  if (slot.prevented) return;
  // The receivers may have closed it themselves.
  if (WindowRecord* still = find_window(window_label); still == window && window->native) window->native->destroy();
}

void Shell::window_destroyed(WindowRecord& window) {
  // Copied because the record is handed over for release below, while the label is still needed
  // for the last call.
  const std::string label = window.label;
  std::unique_ptr<WindowRecord> owned;
  bool last = false;
  {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    // The pointer is compared as well as the label, so a different window registered under the
    // same label is left alone, and a second call for the same window does nothing.
    if (it == m_windows.end() || it->second.get() != &window) return;
    owned = std::move(it->second);
    m_windows.erase(it);
    // Taken under the same lock as the removal: of two windows, the first to go gives false and
    // the second true.
    last = m_windows.empty();
  }
  // Forget its web views, their queued channel data and page listeners.
  for (auto& view : owned->webviews) {
    {
      std::lock_guard lock(m_webviews_mutex);
      // Erased before the record that owns the view can be freed, so that find_webview never
      // returns a dangling pointer.
      m_webviews.erase(view->label);
    }
    m_services.forget_page(view->label);
  }
  // Receivers that look the label up now no longer find the window.
  m_services.events.publish("shell://destroyed", nullptr, window_target(label));
  m_services.delegate.window_event(label, "destroyed", nullptr);
  // The native objects are still on the call stack: release them later.
  release_later(std::move(owned));
  m_services.delegate.window_gone(label, last);
}

// Parks the record until the platform runs the posted task. That task frees everything parked so
// far, so after two releases in a row the first task frees both and the second finds nothing.
void Shell::release_later(std::unique_ptr<WindowRecord> record) {
  m_released.push_back(std::move(record));
  m_services.platform.post([this, flag = std::weak_ptr<std::atomic<bool>>(m_alive)] {
    if (auto f = flag.lock(); f && *f) m_released.clear();
  });
}

// The lock covers only the lookup. The caller does not own the result and must not keep it past
// anything that can destroy the window.
Shell::WindowRecord* Shell::find_window(const std::string& label) const {
  std::lock_guard lock(m_windows_mutex);
  auto it = m_windows.find(label);
  return it == m_windows.end() ? nullptr : it->second.get();
}

Shell::WebViewRecord* Shell::find_webview(const std::string& label) const {
  std::lock_guard lock(m_webviews_mutex);
  auto it = m_webviews.find(label);
  return it == m_webviews.end() ? nullptr : it->second;
}

bool Shell::has_window(const std::string& label) const { return find_window(label) != nullptr; }
bool Shell::has_webview(const std::string& label) const { return find_webview(label) != nullptr; }

std::size_t Shell::window_count() const {
  std::lock_guard lock(m_windows_mutex);
  return m_windows.size();
}

platform::NativeWindow* Shell::native_window(const std::string& label) const {
  auto* record = find_window(label);
  // Null stands for an unknown label as well as for a record that has no native window.
  return record ? record->native.get() : nullptr;
}

platform::NativeWebView* Shell::native_webview(const std::string& label) const {
  auto* record = find_webview(label);
  return record ? record->native.get() : nullptr;
}

// Empties the resources of all windows first, then those of their web views; the records
// themselves stay. `cleared` is called with the window lock held, so it should not call methods
// that take that lock.
void Shell::clear_resources(const std::function<void(const std::string&)>& cleared) {
  std::lock_guard lock(m_windows_mutex);
  for (auto& [label, record] : m_windows) {
    record->resources.clear();
    if (cleared) cleared("window " + label);
  }
  for (auto& [label, record] : m_windows) {
    for (auto& view : record->webviews) {
      view->resources.clear();
      if (cleared) cleared("webview " + view->label);
    }
  }
}

// A snapshot: the labels are copied, and views may come and go once it is returned.
std::vector<bridge::PageRef> Shell::pages() const {
  std::lock_guard lock(m_webviews_mutex);
  std::vector<bridge::PageRef> out;
  for (const auto& [label, view] : m_webviews) out.push_back({label, view->window_label});
  return out;
}

void Shell::evaluate(const std::string& webview_label, std::string script) {
  // Any thread: the evaluation itself happens on the main thread.
  m_services.platform.post(
      [this, flag = std::weak_ptr<std::atomic<bool>>(m_alive), webview_label, script = std::move(script)]() mutable {
        auto f = flag.lock();
        if (!f || !*f) return;
        // Looked up when the task runs, not when it was posted; if the view has gone by then, the
        // script is dropped silently.
        if (auto* view = find_webview(webview_label); view && view->native)
          view->native->evaluate_script(std::move(script));
      });
}

}  // namespace kelmora::shell
