#pragma once
// The GTK backend's native web view: a WebKitWebView in its window's content
// box, whose engine signals it translates into the seam's events. Main
// thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_find_bar.hpp"
#include "platform/gtk/gtk_keys.hpp"
#include "platform/gtk/gtk_page_notifications.hpp"
#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

class GtkBackend;
class GtkNativeWindow;
class GtkPageClose;
class WebViewRecovery;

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
  void show_page(const std::string& html, const std::string& url) override;
  void terminate_web_process() override;
  void show_unresponsive_dialog(const UnresponsiveDialog& dialog,
                                std::function<void(UnresponsiveChoice)> choice) override;
  void close_unresponsive_dialog() override;
  void ask_notification_permission(const PermissionQuestion& question,
                                   std::function<void(PermissionAnswer)> answer) override;
  void set_notification_permissions(const NotificationPermissions& permissions) override;
  void show_notification(const DesktopNotification& notification) override;
  void withdraw_notification(const std::string& key) override;
  void close_page_notification(std::uint64_t id) override;
  void click_page_notification(std::uint64_t id) override;
  void try_close(std::function<void(PageCloseAnswer)> answer) override;
  void cancel_try_close() override;
  void ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) override;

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
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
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
  // A key the page left unhandled: the find bar's keys open it, the reload
  // keys reload the page.
  static gboolean on_key_left_by_page(GtkWidget* widget, GdkEventKey* event, gpointer self);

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
  // Answers every script message of this web view.
  std::shared_ptr<ScriptReplier> m_replier;
  DragState m_drag;
  // Load failures, commits, responsiveness, the network and the question
  // asked when the page hangs.
  std::unique_ptr<WebViewRecovery> m_recovery;
  std::unique_ptr<GtkPageNotifications> m_notifications;  // made on first use
  std::unique_ptr<GtkFindBar> m_find_bar;                 // made on first Ctrl+F
  PageKeys m_page_keys;                                   // the shell's, asked once
  KeySet m_find_keys;                                     // open, next and previous
  KeySet m_reload_keys;
  // Whether the page may be closed, and the question when it asks to stay.
  std::unique_ptr<GtkPageClose> m_page_close;
  // Lets callbacks that outlive this object (async evaluation, scheme
  // responses) see that it is gone.
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kelmora::platform::gtk
