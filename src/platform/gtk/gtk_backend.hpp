#pragma once
// The GTK backend: the platform seam on GTK 3 and WebKitGTK. Main thread
// unless a member says otherwise.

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
#include "platform/gtk/gtk_clipboard_guard.hpp"
#include "platform/gtk/gtk_instance.hpp"
#include "platform/gtk/gtk_notifications.hpp"
#include "platform/gtk/gtk_rendering.hpp"
#include "platform/gtk/gtk_webcontext.hpp"
#include "platform/gtk/gtk_webview.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/guarded.hpp"
#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

class GtkBackend final : public Platform {
 public:
  // `application_id`: the reverse-domain identifier, the application's name
  // on the session bus (empty: no single-instance guard).
  // `rendering`: what the machine offers for painting, found before the
  // program set any engine variable itself (made here when not given).
  // `about_logo`: what the About panel shows, held by the caller for the life
  // of the process.
  explicit GtkBackend(std::string application_id = {}, std::unique_ptr<RenderingFinder> rendering = {},
                      IconView about_logo = {});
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
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel_timer(TimerId id) override;
  std::vector<std::string> languages() const override;
  RenderingFacts rendering_facts() const override { return m_rendering->facts(); }
  std::optional<std::string> website_data_folder(const WebViewAttributes& attributes) const override;

  // Backend-internal.
  // What sends notifications to the desktop, made on first use.
  GtkDesktopNotifications& desktop_notifications();
  // The web view is going: its notifications leave the desktop.
  void forget_notifications(GtkNativeWebView& view);
  AppEvents* app_events() const { return m_events; }
  const IconView& about_logo() const { return m_about_logo; }
  GtkNativeWindow* window_by_id(WindowId id) const;
  GtkNativeWindow* active_window() const;
  GtkNativeWebView* webview_for_widget(WebKitWebView* view) const;
  void forget_window(GtkNativeWindow* window);
  void forget_webview(GtkNativeWebView* view);
  WebContexts& contexts() { return m_contexts; }
  // False once the loop no longer takes posted tasks; readable on any thread.
  const std::shared_ptr<std::atomic<bool>>& accepting_flag() const { return m_accepting; }
  // Realizes the installed menu in `window` (menu bar and key bindings).
  void attach_menu(GtkNativeWindow& window);
  // A signal or the end of the session: the program ends whatever is open,
  // as the core's answer says.
  void quit();
  // The person chose Quit: the core asks the pages and ends the loop itself.
  void quit_chosen();
  std::vector<GtkNativeWindow*> windows() const { return m_windows; }
  // The system's light or dark preference, for windows that follow it.
  SystemAppearance& appearance() { return m_appearance; }
  // Something was delivered: "events cleared" follows once the loop has
  // nothing more pending (a one-shot idle, so an idle loop stays asleep).
  void note_activity();

 private:
  static void on_gdk_event(GdkEvent* event, gpointer self);

  // A later launch was handed over to this instance.
  void launch_handed_over();
  // Answers every dialog on screen that is not one of the program's windows
  // as if closed.
  void close_dialogs();
  // Ends the process with 0 should the loop still not have returned
  // `last_guard` from now.
  void guard_end(std::chrono::milliseconds last_guard);

  std::string m_application_id;
  std::unique_ptr<RenderingFinder> m_rendering;
  IconView m_about_logo;
  InstanceGuard m_instance;
  SystemAppearance m_appearance;
  bool m_launched = false;          // launch_finished has been reported
  bool m_handover_pending = false;  // a launch arrived before that
  AppEvents* m_events = nullptr;
  GMainLoopPtr m_loop;
  std::shared_ptr<std::atomic<bool>> m_accepting = std::make_shared<std::atomic<bool>>(true);
  bool m_stop_requested = false;
  SignalEnd m_signal_end;  // the core's answer to the first signal
  // True while run() is inside the loop; read by the quit watchdog's thread.
  std::shared_ptr<std::atomic<bool>> m_loop_running = std::make_shared<std::atomic<bool>>(false);
  WindowId m_next_window_id = 1;
  std::vector<GtkNativeWindow*> m_windows;
  std::vector<GtkNativeWebView*> m_webviews;
  WebContexts m_contexts{*this};
  // Watches the clipboard from the person's first key press or click.
  ClipboardGuard m_clipboard_guard;
  std::optional<MenuBar> m_menu;
  std::vector<guint> m_signal_sources;
  guint m_cleared_source = 0;         // the pending "events cleared" idle, if any
  std::map<TimerId, guint> m_timers;  // pending timers and their sources
  TimerId m_next_timer = 1;
  std::unique_ptr<GtkDesktopNotifications> m_desktop_notifications;
};

}  // namespace kelmora::platform::gtk
