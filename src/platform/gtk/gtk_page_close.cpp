#include "platform/gtk/gtk_page_close.hpp"

#include <utility>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

// The script world of the shell's own scripts: the page cannot see them.
constexpr const char* kShellWorld = "kelmora-shell";

constexpr gint kResponseLeave = 1;
constexpr gint kResponseStay = 2;

gint response_of(LeaveChoice choice) { return choice == LeaveChoice::Leave ? kResponseLeave : kResponseStay; }

}  // namespace

GtkPageClose::GtkPageClose(WebKitWebView* view, WebViewEvents& events) : m_view(view), m_events(events) {
  g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  g_signal_connect(m_view, "close", G_CALLBACK(&GtkPageClose::on_close), this);
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(&GtkPageClose::on_script_dialog), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&GtkPageClose::on_terminated), this);
}

GtkPageClose::~GtkPageClose() {
  *m_alive = false;
  stop_probe();
  if (m_report_source) g_source_remove(m_report_source);
  m_answer = nullptr;
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  }
  // A question still open goes with the web view; its answer is the one for
  // a question closed unanswered.
  if (m_question || m_choice) settle(m_on_dismiss);
  release_confirmation(LeaveChoice::Stay);
}

void GtkPageClose::try_close(std::function<void(PageCloseAnswer)> answer) {
  stop_probe();
  if (m_report_source) g_source_remove(m_report_source);
  m_report_source = 0;
  m_answer = std::move(answer);
  m_abandoned = false;
  if (!m_view) return;  // gone: no answer
  if (m_confirmation) {
    // The page already waits for the person's answer about a reload or a
    // navigation: it keeps its changes until that is answered, and its
    // question stays the one on screen.
    report(PageCloseAnswer::KeepChanges);
    return;
  }
  m_waiting = true;
  // A page without beforeunload handlers lets go within this call.
  m_in_call = true;
  m_closed_in_call = false;
  webkit_web_view_try_close(m_view);
  m_in_call = false;
  if (m_closed_in_call) {
    m_waiting = false;
    report(PageCloseAnswer::Close);
    return;
  }
  // Otherwise its handlers run in the web process, and a script sent after
  // the request runs once they are over: it comes back first unless the
  // page asks to keep its changes.
  m_probe = g_cancellable_new();
  webkit_web_view_evaluate_javascript(m_view, "0", -1, kShellWorld, nullptr, m_probe, &GtkPageClose::on_handlers_done,
                                      this);
}

void GtkPageClose::on_handlers_done(GObject* view, GAsyncResult* result, gpointer self) {
  GErrorPtr error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, out(error)));
  // Cancelled: the object may be gone; nothing is touched.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  guarded([&] {
    auto* close = static_cast<GtkPageClose*>(self);
    close->stop_probe();
    // Back, failed or not: the page's handlers are over without asking.
    if (!close->m_waiting) return;
    close->m_waiting = false;
    close->report(PageCloseAnswer::Close);
  });
}

void GtkPageClose::stop_probe() {
  if (!m_probe) return;
  GCancellable* probe = std::exchange(m_probe, nullptr);
  g_cancellable_cancel(probe);
  g_object_unref(probe);
}

void GtkPageClose::cancel() {
  stop_probe();
  if (m_report_source) g_source_remove(m_report_source);
  m_report_source = 0;
  m_answer = nullptr;
  if (m_waiting) m_abandoned = true;
  m_waiting = false;
}

void GtkPageClose::report(PageCloseAnswer answer) {
  m_report = answer;
  if (m_report_source) g_source_remove(m_report_source);
  m_report_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* close = static_cast<GtkPageClose*>(self);
        close->m_report_source = 0;
        guarded([&] {
          // Called last: the core may end this object's web view.
          if (auto answer = std::exchange(close->m_answer, nullptr)) answer(close->m_report);
        });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkPageClose::on_close(WebKitWebView*, gpointer self) {
  guarded([&] {
    auto* close = static_cast<GtkPageClose*>(self);
    // Heeded only within the try-close call: later it may be the engine's
    // own after its short wait, and the page's own window.close() closes
    // nothing either.
    if (close->m_in_call) close->m_closed_in_call = true;
  });
}

gboolean GtkPageClose::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* close = static_cast<GtkPageClose*>(self);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
    if (close->m_waiting) {
      // The page asks to keep its changes: the engine waits for the answer
      // while the core asks the person.
      close->m_waiting = false;
      close->stop_probe();
      close->release_confirmation(LeaveChoice::Stay);
      close->m_confirmation = webkit_script_dialog_ref(dialog);
      close->report(PageCloseAnswer::KeepChanges);
      return TRUE;
    }
    if (close->m_abandoned) {
      // Too late: the core went on without this page. It stays as it is.
      close->m_abandoned = false;
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      return TRUE;
    }
    // Before a reload or a navigation no close started: the core decides,
    // and the engine waits for the answer meanwhile. (The web process waits
    // for one confirmation at a time.)
    close->release_confirmation(LeaveChoice::Stay);
    close->m_confirmation = webkit_script_dialog_ref(dialog);
    const LeaveKind kind = std::exchange(close->m_next_unload, LeaveKind::Leave);
    const std::weak_ptr<bool> alive = close->m_alive;
    close->m_in_dialog_signal = true;
    close->m_events.page_asks_to_stay(kind, [close, alive](LeaveChoice choice) {
      if (auto a = alive.lock(); !a || !*a) return;
      close->release_confirmation(choice);
    });
    close->m_in_dialog_signal = false;
    return TRUE;
  });
}

void GtkPageClose::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  // The page that was asked is gone; a new one has been asked nothing.
  static_cast<GtkPageClose*>(self)->m_abandoned = false;
}

void GtkPageClose::ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) {
  if (m_question) {
    // One question at a time: the one on screen stays, this one goes unanswered.
    if (choice) choice(question.on_dismiss);
    return;
  }
  m_choice = std::move(choice);
  m_on_dismiss = question.on_dismiss;
  GtkWidget* toplevel = m_view ? gtk_widget_get_toplevel(GTK_WIDGET(m_view)) : nullptr;
  GtkWindow* parent = toplevel && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  // The labels carry their mnemonics ("_Leave").
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.stay.c_str(), kResponseStay);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.leave.c_str(), kResponseLeave);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), response_of(question.on_enter));
  m_question = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(&GtkPageClose::on_response), this);
  // The window going away takes its question along.
  g_signal_connect(dialog, "destroy", G_CALLBACK(&GtkPageClose::on_question_destroyed), this);
  gtk_widget_show(dialog);
}

void GtkPageClose::on_response(GtkDialog* dialog, gint response, gpointer self) {
  guarded([&] {
    auto* close = static_cast<GtkPageClose*>(self);
    if (close->m_question != GTK_WIDGET(dialog)) return;
    // Escape, the question's close button and an end of the program all
    // come as other responses: the answer for a question left unanswered.
    const LeaveChoice choice = response == kResponseLeave  ? LeaveChoice::Leave
                               : response == kResponseStay ? LeaveChoice::Stay
                                                           : close->m_on_dismiss;
    close->settle(choice);
  });
}

void GtkPageClose::on_question_destroyed(GtkWidget* dialog, gpointer self) {
  guarded([&] {
    auto* close = static_cast<GtkPageClose*>(self);
    if (close->m_question != dialog) return;
    close->m_question = nullptr;
    close->settle(close->m_on_dismiss);
  });
}

void GtkPageClose::settle(LeaveChoice choice) {
  if (GtkWidget* dialog = std::exchange(m_question, nullptr)) {
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
  }
  release_confirmation(choice);
  // Called last: the core may end this object's web view.
  if (auto answer = std::exchange(m_choice, nullptr)) answer(choice);
}

void GtkPageClose::release_confirmation(LeaveChoice choice) {
  if (!m_confirmation) return;
  WebKitScriptDialog* dialog = std::exchange(m_confirmation, nullptr);
  // Leave lets the engine close the page ("close" follows, and is not
  // heeded: the core closes the window itself) or go on with its reload or
  // navigation.
  webkit_script_dialog_confirm_set_confirmed(dialog, choice == LeaveChoice::Leave);
  // Answered within its signal, the dialog is finished by the engine once
  // the signal is over: closing it here would finish it twice (the engine
  // then drops a dialog it no longer holds and crashes).
  if (!m_in_dialog_signal) webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

}  // namespace kelmora::platform::gtk
