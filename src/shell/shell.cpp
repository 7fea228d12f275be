#include "shell/shell.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "bridge/page_scripts.hpp"
#include "bridge/transport.hpp"
#include "content/local_content.hpp"
#include "shell/placement.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace kelmora::shell {
namespace {

constexpr std::string_view kLocalOrigin = "shell://localhost";

platform::Rgba to_rgba(const config::Color& c) { return {c.red, c.green, c.blue, c.alpha}; }

nlohmann::json size_json(platform::PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

bridge::EventTarget window_target(const std::string& label) { return {bridge::EventTarget::Kind::Window, label}; }

// Drag positions are floats in the web view's own points.
nlohmann::json position_json(const platform::DragEvent& e) { return {{"x", e.x}, {"y", e.y}}; }

}  // namespace

std::string start_address(const config::WebviewUrl& url) {
  if (url.kind != config::WebviewUrl::Kind::App) return url.value;
  auto base = url::parse(std::string(kLocalOrigin) + "/");
  auto resolved = base ? url::parse(url.value, &*base) : std::nullopt;
  return resolved ? resolved->href() : std::string(kLocalOrigin) + "/";
}

struct Shell::WindowRecord final : platform::WindowEvents {
  WindowRecord(Shell& s, config::WindowSpec sp) : shell(s), spec(std::move(sp)), label(spec.label) {}

  platform::CloseDecision close_requested() override {
    // The page holds the close only when it listens for it on this window.
    const bool page_holds = shell.m_services.page_listens(label, "shell://close-requested");
    app::PreventSlot slot;
    if (page_holds) slot.prevent();
    shell.m_services.events.publish("shell://close-requested", nullptr, window_target(label));
    shell.m_services.delegate.window_event(label, "close-requested", &slot);
    return slot.prevented ? platform::CloseDecision::Prevent : platform::CloseDecision::Close;
  }
  void destroyed() override {
    if (abandoned) return;
    shell.window_destroyed(*this);
  }
  void resized(platform::PhysicalSize inner) override {
    shell.m_services.events.publish("shell://resize", size_json(inner), window_target(label));
    shell.m_services.delegate.window_event(label, "resized", nullptr);
  }
  void moved(platform::PhysicalPosition outer) override {
    shell.m_services.events.publish("shell://move", {{"x", outer.x}, {"y", outer.y}}, window_target(label));
    shell.m_services.delegate.window_event(label, "moved", nullptr);
  }
  void focus_changed(bool focused) override {
    shell.m_services.events.publish(focused ? "shell://focus" : "shell://blur", nullptr, window_target(label));
    shell.m_services.delegate.window_event(label, focused ? "focused" : "unfocused", nullptr);
  }
  void scale_changed(double scale_factor, platform::PhysicalSize inner) override {
    shell.m_services.events.publish("shell://scale-change", {{"scaleFactor", scale_factor}, {"size", size_json(inner)}},
                                    window_target(label));
    shell.m_services.delegate.window_event(label, "scale-factor-changed", nullptr);
  }
  void theme_changed(platform::Theme theme) override {
    shell.m_services.events.publish("shell://theme-changed", theme == platform::Theme::Dark ? "dark" : "light",
                                    window_target(label));
    shell.m_services.delegate.window_event(label, "theme-changed", nullptr);
  }

  Shell& shell;
  config::WindowSpec spec;
  std::string label;
  std::unique_ptr<platform::NativeWindow> native;
  std::vector<std::unique_ptr<WebViewRecord>> webviews;
  ResourceTable resources;
  bool abandoned = false;  // creation failed: its destruction is no event
};

struct Shell::WebViewRecord final : platform::WebViewEvents {
  WebViewRecord(Shell& s, std::string l, std::string w) : shell(s), label(std::move(l)), window_label(std::move(w)) {}

  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    if (scheme == "shell" && content) {
      content->handle(std::move(request), std::move(responder));
    } else if (scheme == "ipc" && ipc_scheme) {
      ipc_scheme->handle(std::move(request), std::move(responder));
    }
  }
  void script_message(std::string text) override {
    // The engine does not say which frame posted; the page's address stands
    // for it (the bridge scripts run in the main frame only).
    if (ipc_message) ipc_message->handle(std::move(text), native ? native->current_url() : std::string());
  }
  void drag(const platform::DragEvent& event) override {
    nlohmann::json payload;
    std::string_view name;
    auto paths = [&]() -> std::optional<nlohmann::json> {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& p : event.paths) {
        if (url::to_valid_utf8(p) != p) return std::nullopt;  // "path contains invalid UTF-8 characters"
        list.push_back(p);
      }
      return list;
    };
    switch (event.kind) {
      case platform::DragEvent::Kind::Enter:
      case platform::DragEvent::Kind::Drop: {
        auto list = paths();
        if (!list) {
          log::error("path contains invalid UTF-8 characters");
          return;
        }
        name = event.kind == platform::DragEvent::Kind::Enter ? "shell://drag-enter" : "shell://drag-drop";
        payload = {{"paths", *list}, {"position", position_json(event)}};
        break;
      }
      case platform::DragEvent::Kind::Over:
        name = "shell://drag-over";
        payload = {{"position", position_json(event)}};
        break;
      case platform::DragEvent::Kind::Leave:
        name = "shell://drag-leave";
        payload = nullptr;
        break;
    }
    shell.m_services.events.publish(name, payload, window_target(window_label));
    shell.m_services.delegate.webview_event(label, name.substr(8));
  }
  void web_process_terminated() override {
    // Start again from a reload of the current page.
    if (!native) {
      log::error("failed to get window");
      return;
    }
    native->reload();
    log::debug("webview reloaded");
  }

  Shell& shell;
  std::string label;
  std::string window_label;
  std::unique_ptr<platform::NativeWebView> native;
  std::unique_ptr<content::LocalContentHandler> content;
  std::unique_ptr<bridge::IpcSchemeHandler> ipc_scheme;
  std::unique_ptr<bridge::IpcMessageHandler> ipc_message;
  ResourceTable resources;
};

Shell::Shell(ShellServices services) : m_services(std::move(services)) {}

Shell::~Shell() {
  *m_alive = false;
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

Expected<void> Shell::create_window(const config::WindowSpec& spec) {
  if (has_window(spec.label))
    return Error("WindowLabelAlreadyExists", "a window with label `" + spec.label + "` already exists");
  std::optional<platform::WindowId> parent;
  if (spec.parent) {
    WindowRecord* parent_record = find_window(*spec.parent);
    if (!parent_record || !parent_record->native) return Error("WindowNotFound", "window `" + *spec.parent + "` not found");
    parent = parent_record->native->id();
  }

  const Placement placement = compute_placement(spec, m_services.platform.monitors());
  platform::WindowAttributes a;
  a.title = spec.title;
  a.inner_size = placement.inner_size;
  a.min_width = spec.minWidth;
  a.min_height = spec.minHeight;
  a.max_width = spec.maxWidth;
  a.max_height = spec.maxHeight;
  a.position = placement.position;
  a.center_on_screen = !placement.position;
  a.decorations = spec.decorations;
  a.resizable = spec.resizable;
  a.minimizable = spec.minimizable;
  a.closable = spec.closable;
  a.maximizable = spec.maximizable;
  a.always_on_top = spec.alwaysOnTop;  // applied after always-on-bottom, which it clears
  a.visible_on_all_workspaces = spec.visibleOnAllWorkspaces;
  a.skip_taskbar = spec.skipTaskbar;
  a.focus = spec.focus;
  a.focusable = spec.focusable;
  a.visible = spec.visible;
  a.maximized = spec.maximized;
  a.fullscreen = spec.fullscreen;
  a.transparent = spec.transparent;
  a.shadow = spec.shadow;
  if (spec.theme) a.theme = *spec.theme == config::Theme::Dark ? platform::Theme::Dark : platform::Theme::Light;
  if (spec.backgroundColor) a.background_color = to_rgba(*spec.backgroundColor);
  a.parent = parent;
  a.window_class = spec.windowClassname;
  if (m_services.icon.rgba)
    a.icon = platform::IconView{{m_services.icon.rgba, m_services.icon.size}, m_services.icon.width, m_services.icon.height};

  auto record = std::make_unique<WindowRecord>(*this, spec);
  auto native = m_services.platform.create_window(a, *record);
  if (!native) {
    log::error("failed to create window: " + native.error().message);
    return native.error();
  }
  record->native = std::move(*native);
  WindowRecord* window = record.get();
  {
    // Registered before its web view exists.
    std::lock_guard lock(m_windows_mutex);
    m_windows.emplace(spec.label, std::move(record));
  }

  if (auto made = create_webview(*window, spec); !made) {
    log::error("failed to create webview: " + made.error().message);
    std::unique_ptr<WindowRecord> owned;
    {
      std::lock_guard lock(m_windows_mutex);
      auto it = m_windows.find(spec.label);
      owned = std::move(it->second);
      m_windows.erase(it);
    }
    owned->abandoned = true;
    owned->native->destroy();
    release_later(std::move(owned));
    return made.error();
  }
  m_services.events.publish("shell://window-created", {{"label", spec.label}});
  return {};
}

Expected<void> Shell::create_webview(WindowRecord& window, const config::WindowSpec& spec) {
  if (!m_services.platform.engine_version())
    log::warning("WebKit webview runtime not found, attempting to create webview anyway.");
  const char* automation = std::getenv("SHELL_WEBVIEW_AUTOMATION");

  const std::string& label = window.label;  // the main window's one web view shares its label
  auto record = std::make_unique<WebViewRecord>(*this, label, window.label);

  platform::WebViewAttributes a;
  a.label = label;
  a.url = start_address(spec.url);
  a.schemes = {"shell", "ipc"};
  a.user_agent = spec.userAgent;
  a.data_directory = spec.dataDirectory;
  a.app_identifier = m_services.config.identifier;
  a.incognito = spec.incognito;
  a.javascript_enabled = !spec.javascriptDisabled;
  a.transparent = spec.transparent;
  a.visible = spec.visible;
  a.drag_drop_enabled = spec.dragDropEnabled;
  a.automation = automation && std::string_view(automation) == "true";
  if (spec.backgroundColor) a.background_color = to_rgba(*spec.backgroundColor);

  bridge::BridgeScriptInputs inputs;
  inputs.webview_label = label;
  inputs.window_label = window.label;
  inputs.use_https_scheme = spec.useHttpsScheme;
  inputs.zoom_hotkeys_enabled = spec.zoomHotkeysEnabled;
  inputs.freeze_prototype = m_services.config.app.security.freezePrototype;
  inputs.pattern = m_services.config.app.security.pattern;
  inputs.os_name = m_services.os_name;
  inputs.invoke_initialization = m_services.invoke_initialization;
  inputs.group_scripts = m_services.group_scripts();
  auto scripts = bridge::build_bridge_script_set(inputs);
  if (!scripts) return scripts.error();
  a.scripts.push_back(platform::UserScript{bridge::ipc_definition_script(), true});
  for (auto& s : *scripts) a.scripts.push_back(std::move(s));

  const bridge::PageRef page{label, window.label};
  auto alive = [this, label, flag = std::weak_ptr<bool>(m_alive)] {
    auto f = flag.lock();
    return f && *f && has_webview(label);
  };
  record->content = std::make_unique<content::LocalContentHandler>(
      m_services.assets, m_services.config.app.security, content::window_origin(a.url), m_services.pool);
  record->ipc_scheme = std::make_unique<bridge::IpcSchemeHandler>(m_services.key, page, alive, m_services.dispatch);
  record->ipc_message = std::make_unique<bridge::IpcMessageHandler>(
      m_services.key, page, alive, m_services.dispatch,
      [this, label, flag = std::weak_ptr<bool>(m_alive)](std::string script) {
        if (auto f = flag.lock(); f && *f) evaluate(label, std::move(script));
      });

  auto native = m_services.platform.create_webview(*window.native, a, *record);
  if (!native) return native.error();
  record->native = std::move(*native);
  record->native->focus();
  m_services.platform.activate();

  WebViewRecord* view = record.get();
  window.webviews.push_back(std::move(record));
  {
    std::lock_guard lock(m_webviews_mutex);
    m_webviews[label] = view;
  }
  m_services.events.publish("shell://webview-created", {{"label", label}});
  return {};
}

void Shell::window_destroyed(WindowRecord& window) {
  const std::string label = window.label;
  std::unique_ptr<WindowRecord> owned;
  bool last = false;
  {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end() || it->second.get() != &window) return;
    owned = std::move(it->second);
    m_windows.erase(it);
    last = m_windows.empty();
  }
  // Forget its web views, their queued channel data and page listeners.
  for (auto& view : owned->webviews) {
    {
      std::lock_guard lock(m_webviews_mutex);
      m_webviews.erase(view->label);
    }
    m_services.forget_page(view->label);
  }
  m_services.events.publish("shell://destroyed", nullptr, window_target(label));
  m_services.delegate.window_event(label, "destroyed", nullptr);
  // The native objects are still on the call stack: release them later.
  release_later(std::move(owned));
  m_services.delegate.window_gone(label, last);
}

void Shell::release_later(std::unique_ptr<WindowRecord> record) {
  m_released.push_back(std::move(record));
  m_services.platform.post([this, flag = std::weak_ptr<bool>(m_alive)] {
    if (auto f = flag.lock(); f && *f) m_released.clear();
  });
}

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

bool Shell::any_window_visible() const {
  std::lock_guard lock(m_windows_mutex);
  for (const auto& [label, record] : m_windows)
    if (record->native && record->native->is_visible()) return true;
  return false;
}

platform::NativeWindow* Shell::native_window(const std::string& label) const {
  auto* record = find_window(label);
  return record ? record->native.get() : nullptr;
}

platform::NativeWebView* Shell::native_webview(const std::string& label) const {
  auto* record = find_webview(label);
  return record ? record->native.get() : nullptr;
}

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

std::vector<bridge::PageRef> Shell::pages() const {
  std::lock_guard lock(m_webviews_mutex);
  std::vector<bridge::PageRef> out;
  for (const auto& [label, view] : m_webviews) out.push_back({label, view->window_label});
  return out;
}

void Shell::evaluate(const std::string& webview_label, std::string script) {
  // Any thread: the evaluation itself happens on the main thread.
  m_services.platform.post([this, flag = std::weak_ptr<bool>(m_alive), webview_label, script = std::move(script)]() mutable {
    auto f = flag.lock();
    if (!f || !*f) return;
    if (auto* view = find_webview(webview_label); view && view->native) view->native->evaluate_script(std::move(script));
  });
}

}  // namespace kelmora::shell
