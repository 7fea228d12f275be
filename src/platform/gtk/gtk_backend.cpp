#include "platform/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/gtk_quirks.hpp"
#include "support/fatal.hpp"

namespace kelmora::platform::gtk {

[[noreturn]] void loop_failure(const char* what) { fatal(std::string("event loop failure: ") + what); }

GtkBackend::GtkBackend(std::string application_id, std::unique_ptr<RenderingFinder> rendering, IconView about_logo)
    : m_application_id(std::move(application_id)),
      m_rendering(rendering ? std::move(rendering) : std::make_unique<RenderingFinder>()),
      m_about_logo(about_logo) {}

GtkBackend::~GtkBackend() {
  m_accepting->store(false);
  for (guint id : m_signal_sources) g_source_remove(id);
  if (m_cleared_source) g_source_remove(m_cleared_source);
  for (const auto& [id, source] : m_timers) g_source_remove(source);
}

void GtkBackend::on_gdk_event(GdkEvent* event, gpointer self) {
  guarded([&] {
    // The first key press or click may be the start of typing: the page
    // gets it with spell-checking already on. It is also the first moment a
    // page can write to the clipboard.
    const GdkEventType type = gdk_event_get_event_type(event);
    if (type == GDK_KEY_PRESS || type == GDK_BUTTON_PRESS || type == GDK_TOUCH_BEGIN) {
      static_cast<GtkBackend*>(self)->m_contexts.start_spelling();
      static_cast<GtkBackend*>(self)->m_clipboard_guard.start();
    }
    gtk_main_do_event(event);
    static_cast<GtkBackend*>(self)->note_activity();
  });
}

void GtkBackend::note_activity() {
  if (m_cleared_source || m_stop_requested || !m_events) return;
  // Low priority: runs once everything else that is ready has been handled.
  m_cleared_source = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->m_cleared_source = 0;
        guarded([&] {
          if (!backend->m_stop_requested) backend->m_events->events_cleared();
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkBackend::run(AppEvents& events) {
  m_events = &events;
  m_loop.reset(g_main_loop_new(nullptr, FALSE));
  // Window-system events pass through the backend while the loop runs, so
  // that each batch is followed by "events cleared" and a failure while
  // handling one ends the process as a loop failure.
  gdk_event_handler_set(&GtkBackend::on_gdk_event, this, nullptr);
  // SIGTERM, SIGINT and SIGHUP (the terminal or session going away) take the
  // quit path, as the Quit item does.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    m_signal_sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer self) -> gboolean {
          guarded([&] {
            auto* backend = static_cast<GtkBackend*>(self);
            backend->quit();
            backend->note_activity();
          });
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackend*>(self);
        guarded([&] {
          if (!backend->m_stop_requested) backend->m_events->launch_finished();
          backend->m_launched = true;
          if (backend->m_handover_pending && !backend->m_stop_requested) backend->launch_handed_over();
          backend->note_activity();
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  m_loop_running->store(true);
  if (!m_stop_requested) g_main_loop_run(m_loop.get());
  m_loop_running->store(false);
  m_accepting->store(false);
  // Back to GTK's own dispatch, as before the loop ran.
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void GtkBackend::close_dialogs() {
  // A dialog may run a loop of its own (the engine's print dialog does), and
  // the quit takes effect only once that loop returns: every window that is
  // not one of the application's own is answered as if closed.
  const GObjectListPtr toplevels(gtk_window_list_toplevels());
  for (GList* t = toplevels.get(); t; t = t->next) g_object_ref(t->data);
  for (GList* t = toplevels.get(); t; t = t->next) {
    auto* window = GTK_WINDOW(t->data);
    const bool own =
        std::any_of(m_windows.begin(), m_windows.end(), [window](auto* w) { return w->widget() == window; });
    if (own || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) continue;
    if (GTK_IS_DIALOG(window)) {
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_DELETE_EVENT);
    } else if (gtk_window_get_modal(window) || gtk_window_get_transient_for(window)) {
      // A question built without GtkDialog; windows the engine keeps for
      // itself (off screen) are neither and stay as they are.
      gtk_widget_destroy(GTK_WIDGET(window));
    }
  }
}

void GtkBackend::guard_end(std::chrono::milliseconds last_guard) {
  // Watched from a thread of its own: a dialog's loop may keep this one
  // from running at all.
  std::thread([running = m_loop_running, last_guard] {
    std::this_thread::sleep_for(last_guard);
    if (running->load()) end_process(Outcome::exit(0));
  }).detach();
}

void GtkBackend::stop() {
  m_stop_requested = true;
  if (m_loop) g_main_loop_quit(m_loop.get());
}

void GtkBackend::quit() {
  if (!m_stop_requested) {
    if (m_events) m_signal_end = m_events->quit_requested();
    stop();
  }
  // Carried out at every signal: a later one also ends a dialog opened since.
  if (m_signal_end.close_dialogs) close_dialogs();
  if (m_signal_end.last_guard.count() > 0) guard_end(m_signal_end.last_guard);
}

void GtkBackend::quit_chosen() {
  if (m_stop_requested || !m_events) return;
  m_events->quit_chosen();
}

bool GtkBackend::post(std::function<void()> task) {
  if (!m_accepting->load()) return false;
  struct Posted {
    GtkBackend* backend;
    std::shared_ptr<std::atomic<bool>> accepting;  // false once the backend is gone or stopped
    std::function<void()> task;
  };
  // g_idle_add_full is safe from any thread; the task runs on the main
  // context, where the backend lives.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        guarded([&] {
          posted->task();
          if (posted->accepting->load()) posted->backend->note_activity();
        });
        return G_SOURCE_REMOVE;
      },
      to_user_data(std::make_unique<Posted>(Posted{this, m_accepting, std::move(task)})), &destroy_user_data<Posted>);
  return true;
}

void GtkBackend::activate() {
  // Every visible window comes to the front; those made to take the focus
  // also get it.
  for (auto* window : m_windows) {
    if (!window->is_visible()) continue;
    if (window->takes_focus()) {
      gtk_window_present(window->widget());
    } else if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->widget()))) {
      gdk_window_raise(gdk);
    }
  }
}

std::vector<Monitor> GtkBackend::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GTK reports application (logical) pixels; the seam speaks physical ones.
    auto physical = [scale](const GdkRectangle& r) {
      return PhysicalRect{{r.x * scale, r.y * scale},
                          {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
    };
    const char* model = gdk_monitor_get_model(monitor);
    out.push_back(Monitor{model ? model : "", physical(area), physical(work), static_cast<double>(scale),
                          primary ? monitor == primary : i == 0});
  }
  return out;
}

Expected<std::unique_ptr<NativeWindow>> GtkBackend::create_window(const WindowAttributes& attributes,
                                                                  WindowEvents& events) {
  auto window = std::make_unique<GtkNativeWindow>(*this, m_next_window_id++, events);
  if (auto built = window->build(attributes); !built) return built.error();
  m_windows.push_back(window.get());
  return std::unique_ptr<NativeWindow>(std::move(window));
}

Expected<std::unique_ptr<NativeWebView>> GtkBackend::create_webview(NativeWindow& window,
                                                                    const WebViewAttributes& attributes,
                                                                    WebViewEvents& events) {
  auto* native = window_by_id(window.id());
  if (!native || !native->alive()) return Error("WebView", "the window of the web view is gone");
  auto view = std::make_unique<GtkNativeWebView>(*this, events);
  if (auto built = view->build(*native, attributes); !built) return built.error();
  m_webviews.push_back(view.get());
  return std::unique_ptr<NativeWebView>(std::move(view));
}

std::optional<std::string> GtkBackend::engine_version() const {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

GtkNativeWindow* GtkBackend::window_by_id(WindowId id) const {
  auto it = std::find_if(m_windows.begin(), m_windows.end(), [id](auto* w) { return w->id() == id; });
  return it == m_windows.end() ? nullptr : *it;
}

GtkNativeWindow* GtkBackend::active_window() const {
  for (auto* window : m_windows)
    if (window->alive() && gtk_window_is_active(window->widget())) return window;
  return nullptr;
}

GtkNativeWebView* GtkBackend::webview_for_widget(WebKitWebView* view) const {
  auto it = std::find_if(m_webviews.begin(), m_webviews.end(), [view](auto* v) { return v->widget() == view; });
  return it == m_webviews.end() ? nullptr : *it;
}

void GtkBackend::forget_window(GtkNativeWindow* window) { std::erase(m_windows, window); }
void GtkBackend::forget_webview(GtkNativeWebView* view) { std::erase(m_webviews, view); }

// --- One instance: claiming it at start, and a later launch's arrival ------------

Expected<InstanceClaim> GtkBackend::claim_instance() {
  if (m_application_id.empty()) return InstanceClaim::Primary;
  return m_instance.claim(m_application_id, [this] { guarded([this] { launch_handed_over(); }); });
}

void GtkBackend::launch_handed_over() {
  // A launch that arrives before this one has finished launching waits for
  // it: reopen never comes before ready.
  if (!m_launched || !m_events) {
    m_handover_pending = true;
    return;
  }
  m_handover_pending = false;
  if (m_stop_requested) return;
  // What a person sees now: windows shown and not minimised.
  bool has_visible_windows = false;
  for (auto* window : m_windows) {
    if (!window->alive() || !window->is_visible()) continue;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->widget()));
    if (!gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) has_visible_windows = true;
  }
  const ReopenAnswer answer = m_events->reopen(has_visible_windows);
  if (answer.bring_windows_back) {
    // The shown windows come out of the dock or taskbar and to the front,
    // the one that takes the focus with the focus (the launch's startup
    // identifier lets the desktop allow that).
    for (auto* window : m_windows)
      if (window->alive() && window->is_visible()) gtk_window_deiconify(window->widget());
    activate();
  }
  note_activity();
}

// --- The application menu ---------------------------------------------------------

Expected<void> GtkBackend::install_menu(const MenuBar& menu) {
  // Every key must be one GTK knows, so that a bad menu fails start-up rather
  // than a window.
  if (auto checked = check_menu_keys(menu); !checked) return checked.error();
  // Linux has no global menu bar: the menu is kept and realized as the menu
  // bar of every window, those made later and those already open.
  m_menu = menu;
  for (GtkNativeWindow* window : m_windows)
    if (window->alive()) attach_menu(*window);
  return {};
}

void GtkBackend::attach_menu(GtkNativeWindow& window) {
  if (m_menu) attach_menu_bar(*this, window, *m_menu);
}

// --- Timers and languages -------------------------------------------------------

Platform::TimerId GtkBackend::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  struct Pending {
    GtkBackend* backend;
    TimerId id;
    std::function<void()> task;
  };
  const TimerId id = m_next_timer++;
  auto* pending = new Pending{this, id, std::move(task)};
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
  m_timers[id] = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->backend->m_timers.erase(p->id);
        guarded([&] { p->task(); });
        p->backend->note_activity();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  return id;
}

void GtkBackend::cancel_timer(TimerId id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  g_source_remove(it->second);
  m_timers.erase(it);
}

std::vector<std::string> GtkBackend::languages() const {
  std::vector<std::string> list;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) list.emplace_back(*name);
  return list;
}

std::optional<std::string> GtkBackend::website_data_folder(const WebViewAttributes& attributes) const {
  if (attributes.incognito) return std::nullopt;
  if (attributes.data_directory) return *attributes.data_directory;
  const GCharPtr path(g_build_filename(g_get_user_data_dir(), attributes.app_identifier.c_str(), nullptr));
  return std::string(path.get());
}

// --- Notifications on the desktop -------------------------------------------------

GtkDesktopNotifications& GtkBackend::desktop_notifications() {
  if (!m_desktop_notifications)
    m_desktop_notifications = std::make_unique<GtkDesktopNotifications>(m_instance.application());
  return *m_desktop_notifications;
}

void GtkBackend::forget_notifications(GtkNativeWebView& view) {
  if (m_desktop_notifications) m_desktop_notifications->forget(view);
}

}  // namespace kelmora::platform::gtk
