#pragma once
// Internal to the GTK backend: the classes behind the platform seam.
// Every member function runs on the main thread unless marked otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_appearance.hpp"
#include "platform/gtk/gtk_find_bar.hpp"
#include "platform/gtk/gtk_instance.hpp"
#include "platform/gtk/gtk_notifications.hpp"
#include "platform/gtk/gtk_page_features.hpp"
#include "platform/gtk/gtk_page_notifications.hpp"
#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

class GtkBackend;

// Runs `fn` and turns an escaping exception into the loop-failure report
// (status 101). Every GLib callback of this backend goes through it.
template <typename Fn>
auto guarded(Fn&& fn) -> decltype(fn());
[[noreturn]] void loop_failure(const char* what);

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, WindowId id, WindowEvents& events);
  ~GtkNativeWindow() override;

  Expected<void> build(const WindowAttributes& attributes);

  WindowId id() const override { return m_id; }
  void request_close() override;
  void destroy() override;
  PhysicalSize inner_size() const override;
  PhysicalPosition outer_position() const override;
  double scale_factor() const override;
  bool is_visible() const override;
  void minimize() override;
  void toggle_maximize() override;
  void toggle_fullscreen() override;
  void set_attention(bool wanted) override;

  GtkWindow* widget() const { return m_window; }
  // The box the menu bar and the web view go in.
  GtkBox* content_box() const { return m_box; }
  bool alive() const { return m_window != nullptr; }
  // Whether showing the window gives it the keyboard focus (`focus`).
  bool takes_focus() const { return m_takes_focus; }
  void set_theme_follows_system(bool follows) { m_theme_follows_system = follows; }
  // The window's menu bar (not owned): hidden while the window is full screen.
  void set_menu_bar(GtkWidget* bar);
  // The widget below the menu bar (the web view, not owned): its allocation
  // is the window's reported inner size and it carries the content limits.
  void set_content(GtkWidget* content);

 private:
  // The steps of build(), in order.
  void apply_size(const WindowAttributes& attributes);
  void apply_behaviour(const WindowAttributes& attributes);
  void apply_look(const WindowAttributes& attributes);
  void make_content_box();
  void connect_signals();
  void show(const WindowAttributes& attributes);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_scale(GObject*, GParamSpec*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_theme(GObject*, GParamSpec*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_content_allocated(GtkWidget*, GdkRectangle*, gpointer self);
  void report_size(PhysicalSize size);

  GtkBackend& m_backend;
  WindowId m_id;
  WindowEvents& m_events;
  GtkWindow* m_window = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkBox* m_box = nullptr;
  GdkWMFunction m_functions = GDK_FUNC_ALL;
  bool m_fullscreen = false;
  bool m_maximized = false;
  bool m_theme_follows_system = true;
  bool m_takes_focus = true;
  std::optional<Theme> m_last_theme;
  PhysicalSize m_last_size;
  PhysicalPosition m_last_position;
  bool m_have_geometry = false;
  bool m_have_size = false;
  GtkWidget* m_menu_bar = nullptr;  // weak
  GtkWidget* m_content = nullptr;   // weak
  struct ContentRequest {
    int width = -1, height = -1;  // -1: no limit on that side
  };
  ContentRequest m_content_request;
  gulong m_theme_handler = 0;
  gulong m_theme_handler2 = 0;
  GObjectPtr<GdkPixbuf> m_icon;
};

class GtkNativeWebView final : public NativeWebView {
 public:
  GtkNativeWebView(GtkBackend& backend, WebViewEvents& events);
  ~GtkNativeWebView() override;

  Expected<void> build(GtkNativeWindow& window, const WebViewAttributes& attributes);

  void evaluate_script(std::string script, EvaluateCallback done) override;
  void reload() override;
  std::string current_url() const override;
  void load_url(const std::string& url) override;
  void focus() override;
  void edit(EditCommand command) override;
  // gtk_recovery.cpp
  void show_page(const std::string& html, const std::string& url) override;
  void terminate_web_process() override;
  void show_unresponsive_dialog(const UnresponsiveDialog& dialog,
                                std::function<void(UnresponsiveChoice)> choice) override;
  void close_unresponsive_dialog() override;
  // gtk_page_notifications.cpp
  void ask_notification_permission(const PermissionQuestion& question,
                                   std::function<void(PermissionAnswer)> answer) override;
  void set_notification_permissions(const NotificationPermissions& permissions) override;
  void show_notification(const DesktopNotification& notification) override;
  void withdraw_notification(const std::string& key) override;
  void close_page_notification(std::uint64_t id) override;
  void click_page_notification(std::uint64_t id) override;

  WebKitWebView* widget() const { return m_view; }
  WebViewEvents& events() { return m_events; }
  const std::shared_ptr<std::atomic<bool>>& alive_flag() const { return m_alive; }

 private:
  // File drags taken from the engine (with drag_drop_enabled): where the
  // current drag is and what has been reported of it.
  struct DragState {
    bool inside = false;     // a drag is over the view
    bool entered = false;    // its enter has been reported
    bool dropping = false;   // dropped; waiting for the file list
    double x = 0, y = 0;     // last pointer position, view coordinates
    guint leave_source = 0;  // deferred leave (GTK sends one before every drop)
  };
  // The back and forward buttons, turned into page events.

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info,
                                    guint time, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // A key the page left unhandled (gtk_find_bar.cpp).
  static gboolean on_key_left_by_page(GtkWidget* widget, GdkEventKey* event, gpointer self);
  // Asks the person, in a dialog modal to `parent`, whether `origin` may use
  // the capture devices `request` names, and answers the engine
  // (gtk_dialogs.cpp). Closing the dialog without a choice denies.
  static void ask_media_permission(GtkWindow* parent, WebKitUserMediaPermissionRequest* request,
                                   const std::string& origin);

  // Load failures, commits, responsiveness and the network, reported to the
  // shell (gtk_recovery.cpp).
  struct Recovery;
  struct RecoveryDeleter {
    void operator()(Recovery* recovery) const;
  };
  void connect_recovery();
  static TerminationReason reason_of(WebKitWebProcessTerminationReason reason);

  void report_drag(DragEvent::Kind kind, std::vector<std::string> paths = {});
  void end_drag();
  // Drops the leave that waits for the end of the current dispatch, if any.
  void cancel_deferred_leave();

  GtkBackend& m_backend;
  WebViewEvents& m_events;
  WebKitWebView* m_view = nullptr;  // owned by its container; null once destroyed
  GObjectPtr<WebKitUserContentManager> m_content_manager;
  // `s => s.length` in the context script messages arrive in: a message's
  // length without copying its text.
  GObjectPtr<JSCValue> m_length_of;
  DragState m_drag;
  std::unique_ptr<Recovery, RecoveryDeleter> m_recovery;
  std::unique_ptr<GtkPageNotifications> m_notifications;  // made on first use
  std::unique_ptr<GtkFindBar> m_find_bar;                 // made on first Ctrl+F
  // Lets callbacks that outlive this object (async evaluation, scheme
  // responses) see that it is gone.
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

// How long a signal's quit may take before the process ends regardless.
inline constexpr std::chrono::milliseconds kQuitGrace{700};

class GtkBackend final : public Platform {
 public:
  // `application_id`: the reverse-domain identifier, the application's name
  // on the session bus (empty: no single-instance guard).
  explicit GtkBackend(std::string application_id = {});
  ~GtkBackend() override;

  Expected<InstanceClaim> claim_instance() override;
  void run(AppEvents& events) override;
  void stop() override;
  bool post(std::function<void()> task) override;
  void activate() override;
  std::vector<Monitor> monitors() const override;
  Expected<std::unique_ptr<NativeWindow>> create_window(const WindowAttributes& attributes,
                                                        WindowEvents& events) override;
  Expected<std::unique_ptr<NativeWebView>> create_webview(NativeWindow& window, const WebViewAttributes& attributes,
                                                          WebViewEvents& events) override;
  Expected<void> install_menu(const MenuBar& menu) override;
  std::optional<std::string> engine_version() const override;
  double menu_bar_height() const override { return m_menu_bar_height; }
  int menu_bar_pixels() const { return m_menu_bar_height; }
  // gtk_recovery.cpp
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  std::vector<std::string> languages() const override;
  std::optional<std::string> website_data_folder(const WebViewAttributes& attributes) const override;

  // Backend-internal.
  // What sends notifications to the desktop, made on first use.
  GtkDesktopNotifications& desktop_notifications();
  // The web view is going: its notifications leave the desktop.
  void forget_notifications(GtkNativeWebView& view);
  AppEvents* app_events() const { return m_events; }
  GtkNativeWindow* window_by_id(WindowId id) const;
  GtkNativeWindow* window_for_widget(GtkWidget* widget) const;
  GtkNativeWindow* active_window() const;
  GtkNativeWebView* webview_for_widget(WebKitWebView* view) const;
  void forget_window(GtkNativeWindow* window);
  void forget_webview(GtkNativeWebView* view);
  // The web context for a data directory (and incognito), made on first use.
  Expected<WebKitWebContext*> web_context(const WebViewAttributes& attributes);
  // Switches spell-checking on in every web context, now and for those made
  // later; once.
  void start_spelling();
  // Serves each of `schemes` on `context` unless it already is.
  void register_schemes(WebKitWebContext* context, const std::vector<std::string>& schemes);
  // Realizes the installed menu in `window` (menu bar and key bindings).
  void attach_menu(GtkNativeWindow& window);
  void quit();
  // After a signal asked the program to end: answers every dialog on screen
  // as if closed, and ends the process with 0 should the loop still not have
  // returned kQuitGrace later.
  void end_dialogs();
  std::vector<GtkNativeWindow*> windows() const { return m_windows; }
  // The system's light or dark preference, for windows that follow it.
  SystemAppearance& appearance() { return m_appearance; }
  // Something was delivered: "events cleared" follows once the loop has
  // nothing more pending (a one-shot idle, so an idle loop stays asleep).
  void note_activity();

 private:
  struct ContextEntry {
    std::optional<std::string> data_directory;
    bool incognito = false;
    GObjectPtr<WebKitWebContext> context;
    std::vector<std::string> schemes;  // custom schemes already served
  };
  static void on_gdk_event(GdkEvent* event, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  // A later launch was handed over to this instance (gtk_instance.cpp).
  void launch_handed_over();

  std::string m_application_id;
  InstanceGuard m_instance;
  SystemAppearance m_appearance;
  bool m_launched = false;          // launch_finished has been reported
  bool m_handover_pending = false;  // a launch arrived before that
  AppEvents* m_events = nullptr;
  GMainLoopPtr m_loop;
  std::shared_ptr<std::atomic<bool>> m_accepting = std::make_shared<std::atomic<bool>>(true);
  bool m_stop_requested = false;
  // True while run() is inside the loop; read by the quit watchdog's thread.
  std::shared_ptr<std::atomic<bool>> m_loop_running = std::make_shared<std::atomic<bool>>(false);
  bool m_spelling_started = false;  // spell-checking is on in every web context
  WindowId m_next_window_id = 1;
  std::vector<GtkNativeWindow*> m_windows;
  std::vector<GtkNativeWebView*> m_webviews;
  std::vector<ContextEntry> m_contexts;
  std::optional<MenuBar> m_menu;
  int m_menu_bar_height = 0;  // of m_menu as a window shows it, measured on install
  std::vector<guint> m_signal_sources;
  guint m_cleared_source = 0;         // the pending "events cleared" idle, if any
  std::map<TimerId, guint> m_timers;  // pending timers and their sources
  TimerId m_next_timer = 1;
  std::unique_ptr<GtkDesktopNotifications> m_desktop_notifications;
};

template <typename Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    loop_failure(e.what());
  } catch (...) {
    loop_failure("unknown exception");
  }
}

}  // namespace kelmora::platform::gtk
