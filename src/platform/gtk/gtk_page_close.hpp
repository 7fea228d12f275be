#pragma once
// Asking a web view's page whether it may be closed, the engine's way:
// webkit_web_view_try_close() runs the page's beforeunload handlers, and the
// engine then either emits the view's "close" signal or asks through
// "script-dialog" (a before-unload confirmation). This reports the page's
// answer and, for the confirmation, shows the core's question and hands the
// engine the person's choice. The decisions are the core's. Main thread.
//
// The same confirmation comes before a reload or a navigation of the page
// that no close started: it goes to the core as well
// (WebViewEvents::page_asks_to_stay), never to the engine's own dialog.
// The engine asks for it after it has decided the navigation's policy, so
// the last navigation let through says whether it is a reload.
//
// The engine emits "close" by itself when the page has not answered within
// about 50 ms, and asks for the confirmation later all the same: on a busy
// machine a page with unsaved changes would be closed unasked. So "close"
// counts only within the try-close call (a page without beforeunload
// handlers); otherwise the page has answered "close" once a script
// evaluated right after the request comes back without a confirmation
// before it: the web process handles the two in order.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "platform/questions.hpp"
#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

class GtkPageClose {
 public:
  GtkPageClose(WebKitWebView* view, WebViewEvents& events);
  ~GtkPageClose();
  GtkPageClose(const GtkPageClose&) = delete;
  GtkPageClose& operator=(const GtkPageClose&) = delete;

  // NativeWebView::try_close, cancel_try_close and ask_leave.
  void try_close(std::function<void(PageCloseAnswer)> answer);
  void cancel();
  void ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice);
  // A navigation of the page goes ahead: a confirmation that follows is
  // asked as one before a reload or before leaving, as `kind` says.
  void navigation_allowed(LeaveKind kind) { m_next_unload = kind; }

 private:
  static void on_close(WebKitWebView*, gpointer self);
  static void on_handlers_done(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static void on_question_destroyed(GtkWidget* dialog, gpointer self);

  // Reports `answer` once the engine's signal is over, so that whatever the
  // core does about it (closing the window) does not happen inside it.
  void report(PageCloseAnswer answer);
  void stop_probe();
  // Hands the held confirmation the choice and lets it go.
  void release_confirmation(LeaveChoice choice);
  // The question is over with `choice`: the engine hears it, then the core.
  void settle(LeaveChoice choice);

  WebKitWebView* m_view;  // weak
  WebViewEvents& m_events;
  std::function<void(PageCloseAnswer)> m_answer;
  bool m_waiting = false;  // a try-close waits for the page
  bool m_in_call = false;  // inside webkit_web_view_try_close()
  bool m_closed_in_call = false;
  bool m_abandoned = false;         // the core gave up on it: a late confirmation stays
  GCancellable* m_probe = nullptr;  // the script evaluated after the request (owned)
  guint m_report_source = 0;
  PageCloseAnswer m_report = PageCloseAnswer::Close;
  WebKitScriptDialog* m_confirmation = nullptr;  // held (referenced) until the person answers
  GtkWidget* m_question = nullptr;
  std::function<void(LeaveChoice)> m_choice;
  LeaveChoice m_on_dismiss = LeaveChoice::Stay;
  LeaveKind m_next_unload = LeaveKind::Leave;
  bool m_in_dialog_signal = false;  // inside "script-dialog" for a confirmation outside a close
  // Lets the core's answer to a confirmation outside a close see that this
  // object is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kelmora::platform::gtk
