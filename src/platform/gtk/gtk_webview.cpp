#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {

GtkNativeWebView::GtkNativeWebView(GtkBackend& backend, WebViewEvents& events)
    : m_backend(backend), m_events(events) {}

GtkNativeWebView::~GtkNativeWebView() {
  *m_alive = false;
  if (m_content_manager) g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    m_view = nullptr;
  }
  m_backend.forget_webview(this);
}

Expected<void> GtkNativeWebView::build(GtkNativeWindow& window, const WebViewAttributes& a) {
  m_attributes = a;
  auto context = m_backend.web_context(a);
  if (!context) return context.error();
  m_backend.register_schemes(*context, a.schemes);

  m_content_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& script : a.scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content_manager.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  g_signal_connect(m_content_manager.get(), "script-message-received::ipc",
                   G_CALLBACK(&GtkNativeWebView::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(m_content_manager.get(), "ipc"))
    return Error("WebView", "cannot register the script message handler");

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager",
                                              m_content_manager.get(), nullptr));
  if (!widget) return Error("WebView", "Couldn't create the web view");
  m_view = WEBKIT_WEB_VIEW(widget);

  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_javascript(settings, a.javascript_enabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (a.user_agent) webkit_settings_set_user_agent(settings, a.user_agent->c_str());

  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  } else if (a.background_color) {
    const auto& c = *a.background_color;
    GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(m_view, &color);
  }

  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkNativeWebView::on_decide_policy), this);
  g_signal_connect(m_view, "create", G_CALLBACK(&GtkNativeWebView::on_create), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&GtkNativeWebView::on_web_process_terminated), this);
  g_signal_connect(m_view, "destroy", G_CALLBACK(&GtkNativeWebView::on_destroy), this);

  // The web view fills the window below the menu bar and follows its size.
  gtk_box_pack_end(window.content_box(), widget, TRUE, TRUE, 0);
  if (a.visible) gtk_widget_show(widget);

  webkit_web_view_load_uri(m_view, a.url.c_str());
  gtk_widget_grab_focus(widget);
  return {};
}

void GtkNativeWebView::on_destroy(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkNativeWebView*>(self);
  *view->m_alive = false;
  view->m_view = nullptr;
}

void GtkNativeWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;  // only text messages are handled
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    static_cast<GtkNativeWebView*>(self)->m_events.script_message(std::move(message));
  });
}

gboolean GtkNativeWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      // Every address, parsed or not, loads in place; nothing goes to the
      // system browser.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No new windows; `create` refuses them as well.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A type the engine cannot show is never saved as a file.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* GtkNativeWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // new-window requests are refused: window.open yields null
}

void GtkNativeWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  guarded([&] { static_cast<GtkNativeWebView*>(self)->m_events.web_process_terminated(); });
}

void GtkNativeWebView::evaluate_script(std::string script, EvaluateCallback done) {
  if (!m_view) {
    if (done) done(Error("WebView", "the web view is gone"));
    return;
  }
  auto* callback = done ? new EvaluateCallback(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluateCallback> callback(static_cast<EvaluateCallback*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!callback) {
          if (error) g_error_free(error);
          if (value) g_object_unref(value);
          return;
        }
        guarded([&] {
          if (error) {
            std::string message = error->message ? error->message : "evaluation failed";
            g_error_free(error);
            (*callback)(Error("Script", message));
            return;
          }
          std::string json = "null";
          if (value && !jsc_value_is_undefined(value)) {
            if (gchar* text = jsc_value_to_json(value, 0)) {
              json = text;
              g_free(text);
            }
          }
          if (value) g_object_unref(value);
          (*callback)(std::move(json));
        });
      },
      callback);
}

void GtkNativeWebView::reload() {
  if (m_view) webkit_web_view_reload(m_view);
}

std::string GtkNativeWebView::current_url() const {
  const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
  return uri ? uri : "";
}

void GtkNativeWebView::load_url(const std::string& url) {
  if (m_view) webkit_web_view_load_uri(m_view, url.c_str());
}

void GtkNativeWebView::focus() {
  if (m_view) gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void GtkNativeWebView::edit(EditCommand command) {
  if (!m_view) return;
  const char* name = nullptr;
  switch (command) {
    case EditCommand::Undo: name = WEBKIT_EDITING_COMMAND_UNDO; break;
    case EditCommand::Redo: name = WEBKIT_EDITING_COMMAND_REDO; break;
    case EditCommand::Cut: name = WEBKIT_EDITING_COMMAND_CUT; break;
    case EditCommand::Copy: name = WEBKIT_EDITING_COMMAND_COPY; break;
    case EditCommand::Paste: name = WEBKIT_EDITING_COMMAND_PASTE; break;
    case EditCommand::SelectAll: name = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
  }
  webkit_web_view_execute_editing_command(m_view, name);
}

}  // namespace kelmora::platform::gtk
