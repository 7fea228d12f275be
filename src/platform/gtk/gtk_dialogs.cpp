#include "platform/gtk/gtk_dialogs.hpp"

#include <memory>

#include "platform/gtk/gobject_ptr.hpp"

namespace kelmora::platform::gtk {
namespace {

// The request a prompt answers. Destroyed with the dialog, answered or not;
// a request still unanswered then is denied.
struct PermissionPrompt {
  GObjectPtr<WebKitPermissionRequest> request;
  bool answered = false;
  ~PermissionPrompt() {
    if (!answered && request) webkit_permission_request_deny(request.get());
  }
};

}  // namespace

void ask_permission(GtkWindow* parent, WebKitPermissionRequest* request, const PermissionQuestion& question) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), question.deny.c_str(), GTK_RESPONSE_REJECT, question.allow.c_str(),
                         GTK_RESPONSE_ACCEPT, nullptr);
  // Enter or Escape alone never grants access.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

  auto prompt = std::make_unique<PermissionPrompt>();
  prompt->request = GObjectPtr<WebKitPermissionRequest>::ref(request);
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<PermissionPrompt*>(data);
                          if (!p->answered) {
                            p->answered = true;
                            if (response == GTK_RESPONSE_ACCEPT) {
                              webkit_permission_request_allow(p->request.get());
                            } else {
                              webkit_permission_request_deny(p->request.get());
                            }
                          }
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        to_user_data(std::move(prompt)), &destroy_closure_data<PermissionPrompt>,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace kelmora::platform::gtk
