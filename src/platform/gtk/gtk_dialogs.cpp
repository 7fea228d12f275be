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

// The texts of a question are at most this many characters wide; a longer
// line wraps.
constexpr int kQuestionLineChars = 60;

// The work area of the monitor `window` is on (or would be on), or of the
// first monitor; empty when there is none.
GdkRectangle work_area_of(GtkWindow* window) {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = window ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* native = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr)
    monitor = gdk_display_get_monitor_at_window(display, native);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

GtkWidget* question_dialog(GtkWindow* parent, const PermissionQuestion& question) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.deny.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.allow.c_str(), GTK_RESPONSE_ACCEPT);

  // A word longer than a line (a long host name) is broken between
  // characters rather than widening the dialog past the screen.
  GList* labels =
      gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* l = labels; l; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    GtkLabel* label = GTK_LABEL(l->data);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(label, kQuestionLineChars);
  }
  g_list_free(labels);

  // And whatever the texts, never wider than the work area: centred on its
  // window, which GTK keeps on that window's monitor.
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  if (const GdkRectangle area = work_area_of(parent); area.width > 0 && area.height > 0) {
    GdkGeometry bounds{};
    bounds.max_width = area.width;
    bounds.max_height = area.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(dialog), nullptr, &bounds, GDK_HINT_MAX_SIZE);
  }
  return dialog;
}

void ask_permission(GtkWindow* parent, WebKitPermissionRequest* request, const PermissionQuestion& question) {
  GtkWidget* dialog = question_dialog(parent, question);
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
