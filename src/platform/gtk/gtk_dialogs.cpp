#include <string>

#include "platform/gtk/gtk_backend.hpp"

// Prompts the shell shows on behalf of a page.

namespace kelmora::platform::gtk {
namespace {

// What a capture request asks for, in words.
std::string devices_asked(WebKitUserMediaPermissionRequest* request) {
  if (webkit_user_media_permission_is_for_display_device(request)) return "your screen";
  const bool audio = webkit_user_media_permission_is_for_audio_device(request);
  const bool video = webkit_user_media_permission_is_for_video_device(request);
  if (audio && video) return "your camera and microphone";
  if (video) return "your camera";
  return "your microphone";
}

// One open prompt. Holds the request until it is answered; a prompt that
// goes away unanswered (its window closed) denies.
// The request a prompt answers. Destroyed with the dialog, answered or not;
// a request still unanswered then is denied.
struct MediaPrompt {
  GObjectPtr<WebKitPermissionRequest> request;
  bool answered = false;
  ~MediaPrompt() {
    if (!answered && request) webkit_permission_request_deny(request.get());
  }
};

}  // namespace

void GtkNativeWebView::ask_media_permission(GtkWindow* parent, WebKitUserMediaPermissionRequest* request,
                                            const std::string& origin) {
  const std::string what = devices_asked(request);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "Allow %s to use %s?", origin.c_str(), what.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "The page at %s asks to use %s. Nothing is shared unless you allow it.",
                                           origin.c_str(), what.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Camera and microphone");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter or Escape alone never grants access.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);

  auto prompt = std::make_unique<MediaPrompt>();
  prompt->request = GObjectPtr<WebKitPermissionRequest>::ref(WEBKIT_PERMISSION_REQUEST(request));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto* p = static_cast<MediaPrompt*>(data);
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
                        to_user_data(std::move(prompt)), &destroy_closure_data<MediaPrompt>,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

}  // namespace kelmora::platform::gtk
