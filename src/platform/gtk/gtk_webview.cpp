#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kUriList = "text/uri-list";

// Whether the drag source offers a file list at all; a drag of plain text
// has none, and asking for it would only bring back nothing.
bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

// The local paths of a text/uri-list, as raw file-name bytes. Entries that
// are not file: URIs name no local file and are left out.
std::vector<std::string> paths_of(GtkSelectionData* selection) {
  std::vector<std::string> paths;
  if (!selection || gtk_selection_data_get_length(selection) <= 0) return paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

// Copy when the source allows it, so that the source never deletes what it
// offered; otherwise what the source suggests.
GdkDragAction drop_action(GdkDragContext* context) {
  if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

// A pointer coordinate as a whole, non-negative number of points.
long long whole_points(double v) {
  if (!(v > 0)) return 0;
  const double t = std::trunc(v);
  return t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                            : static_cast<long long>(t);
}

const char* js_bool(bool v) { return v ? "true" : "false"; }

}  // namespace

GtkNativeWebView::GtkNativeWebView(GtkBackend& backend, WebViewEvents& events)
    : m_backend(backend), m_events(events) {}

GtkNativeWebView::~GtkNativeWebView() {
  *m_alive = false;
  if (m_drag.leave_source) g_source_remove(m_drag.leave_source);
  if (m_content_manager) g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    m_view = nullptr;
  }
  m_backend.forget_webview(this);
}

Expected<void> GtkNativeWebView::build(GtkNativeWindow& window, const WebViewAttributes& a) {
  m_attributes = a;
  // The web context of the data directory (its website data store, sandbox
  // and the recorded automation setting), then the custom schemes on it.
  auto context = m_backend.web_context(a);
  if (!context) return context.error();
  m_backend.register_schemes(*context, a.schemes);

  m_content_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager",
                                              m_content_manager.get(), nullptr));
  if (!widget) return Error("WebView", "Couldn't create the web view");
  m_view = WEBKIT_WEB_VIEW(widget);

  WebKitSettings* settings = webkit_web_view_get_settings(m_view);
  webkit_settings_set_enable_javascript(settings, a.javascript_enabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_tabs_to_links(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Camera and microphone requests reach the person through our prompt.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Peer-to-peer calls (RTCPeerConnection); the devices still go through it.
  webkit_settings_set_enable_webrtc(settings, TRUE);

  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  } else if (a.background_color) {
    const auto& c = *a.background_color;
    GdkRGBA color{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
    webkit_web_view_set_background_color(m_view, &color);
  }

  // The web view fills the window below the menu bar and follows its size.
  gtk_box_pack_end(window.content_box(), widget, TRUE, TRUE, 0);
  if (a.visible) gtk_widget_show(widget);

  // Connected before the engine's own class handlers run, so that what is
  // handled here never reaches the engine.
  g_signal_connect(m_content_manager.get(), "script-message-received::ipc",
                   G_CALLBACK(&GtkNativeWebView::on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(m_content_manager.get(), "ipc"))
    return Error("WebView", "cannot register the script message handler");
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&GtkNativeWebView::on_decide_policy), this);
  g_signal_connect(m_view, "create", G_CALLBACK(&GtkNativeWebView::on_create), this);
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&GtkNativeWebView::on_web_process_terminated), this);
  g_signal_connect(m_view, "permission-request", G_CALLBACK(&GtkNativeWebView::on_permission_request), this);
  g_signal_connect(m_view, "context-menu", G_CALLBACK(&prune_context_menu), nullptr);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkNativeWebView::on_button), this);
  g_signal_connect(m_view, "button-release-event", G_CALLBACK(&GtkNativeWebView::on_button), this);
  if (a.drag_drop_enabled) {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(&GtkNativeWebView::on_drag_motion), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(&GtkNativeWebView::on_drag_drop), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(&GtkNativeWebView::on_drag_leave), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(&GtkNativeWebView::on_drag_data_received), this);
  }
  g_signal_connect(m_view, "destroy", G_CALLBACK(&GtkNativeWebView::on_destroy), this);
  // File inputs keep the engine's own chooser: a GTK file dialog modal to
  // this window that honours the input's multiple selection; cancelling it
  // gives the page no files.

  for (const auto& script : a.scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content_manager.get(), user_script);
    webkit_user_script_unref(user_script);
  }
  if (a.user_agent) webkit_settings_set_user_agent(settings, a.user_agent->c_str());

  webkit_web_view_load_uri(m_view, a.url.c_str());
  return {};
}

void GtkNativeWebView::on_destroy(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkNativeWebView*>(self);
  *view->m_alive = false;
  if (view->m_drag.leave_source) {
    g_source_remove(view->m_drag.leave_source);
    view->m_drag.leave_source = 0;
  }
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
      // system browser. A navigation the engine turns into a download (a
      // link with `download`) is cancelled when the download starts.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No new windows; `create` refuses them as well.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      // A response sent as an attachment is a download, and a type the
      // engine cannot show would become one: neither is saved as a file.
      bool attachment = false;
      if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
        char* disposition = nullptr;
        if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
          attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
          g_free(disposition);
        }
      }
      if (attachment || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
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

gboolean GtkNativeWebView::on_permission_request(WebKitWebView* widget, WebKitPermissionRequest* request,
                                                 gpointer) {
  return guarded([&]() -> gboolean {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      // Nothing else (location, notifications, pointer lock, ...) is granted.
      webkit_permission_request_deny(request);
      return TRUE;
    }
    // The engine does not say which frame asked; the page's origin stands
    // for it.
    std::string origin;
    if (const gchar* uri = webkit_web_view_get_uri(widget)) {
      if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri)) {
        if (gchar* text = webkit_security_origin_to_string(o)) {
          origin = text;
          g_free(text);
        }
        webkit_security_origin_unref(o);
      }
      if (origin.empty()) origin = uri;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(widget));
    ask_media_permission(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                         WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request), origin);
    return TRUE;
  });
}

// --- Extra mouse buttons ------------------------------------------------------

gboolean GtkNativeWebView::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  // X11 numbers the back and forward buttons 8 and 9; every other button
  // keeps the engine's own handling.
  if (event->button != 8 && event->button != 9) return FALSE;
  return guarded([&]() -> gboolean {
    // GTK repeats a press as a double or triple press; the click count is
    // kept here, so those repeats carry nothing new.
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE)
      static_cast<GtkNativeWebView*>(self)->dispatch_extra_button(*event);
    return TRUE;
  });
}

void GtkNativeWebView::dispatch_extra_button(const GdkEventButton& event) {
  const bool press = event.type == GDK_BUTTON_PRESS;
  const int dom_button = event.button == 8 ? 3 : 4;
  const int dom_bit = event.button == 8 ? 8 : 16;
  ExtraButtons& b = m_buttons;

  if (press) {
    GtkSettings* gtk_settings = gtk_widget_get_settings(GTK_WIDGET(m_view));
    gint interval = 400, distance = 5;
    g_object_get(gtk_settings, "gtk-double-click-time", &interval, "gtk-double-click-distance", &distance, nullptr);
    const bool repeat = b.clicks > 0 && b.last_button == event.button &&
                        event.time - b.last_time <= static_cast<guint32>(interval) &&
                        std::abs(event.x - b.last_x) <= distance && std::abs(event.y - b.last_y) <= distance;
    b.clicks = repeat ? b.clicks + 1 : 1;
    b.last_button = event.button;
    b.last_time = event.time;
    b.last_x = event.x;
    b.last_y = event.y;
    b.held |= dom_bit;
  } else {
    b.held &= ~dom_bit;
  }
  // The buttons held now, in the page's bit order: primary, secondary,
  // auxiliary, back, forward.
  int buttons = b.held;
  if (event.state & GDK_BUTTON1_MASK) buttons |= 1;
  if (event.state & GDK_BUTTON3_MASK) buttons |= 2;
  if (event.state & GDK_BUTTON2_MASK) buttons |= 4;

  const std::string x = std::to_string(whole_points(event.x));
  const std::string y = std::to_string(whole_points(event.y));
  const auto state = event.state;
  std::string script;
  script += "(() => {\n  const x = " + x + ", y = " + y + ";\n";
  script += "  const target = document.elementFromPoint(x, y) || document.body || document.documentElement;\n";
  script += "  if (!target) return;\n";
  script += std::string("  const event = new MouseEvent(\"") + (press ? "mousedown" : "mouseup") + "\", {\n";
  script += "    bubbles: true, cancelable: true, composed: true, view: window,\n";
  script += "    detail: " + std::to_string(std::max(b.clicks, 1)) + ",\n";
  script += "    button: " + std::to_string(dom_button) + ", buttons: " + std::to_string(buttons) + ",\n";
  script += "    clientX: x, clientY: y, screenX: window.screenX + x, screenY: window.screenY + y,\n";
  script += std::string("    ctrlKey: ") + js_bool(state & GDK_CONTROL_MASK) +
            ", metaKey: " + js_bool(state & (GDK_META_MASK | GDK_SUPER_MASK)) +
            ", shiftKey: " + js_bool(state & GDK_SHIFT_MASK) + ", altKey: " + js_bool(state & GDK_MOD1_MASK) + "\n";
  script += "  });\n";
  // Page, layer and the short names all give the position in the view.
  script += "  for (const [name, value] of [[\"x\", x], [\"layerX\", x], [\"pageX\", x], "
            "[\"y\", y], [\"layerY\", y], [\"pageY\", y]])\n";
  script += "    Object.defineProperty(event, name, { value, enumerable: true });\n";
  script += "  target.dispatchEvent(event);\n})();";
  evaluate_script(std::move(script), {});
}

// --- File drags ---------------------------------------------------------------

void GtkNativeWebView::report_drag(DragEvent::Kind kind, std::vector<std::string> paths) {
  DragEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  event.x = m_drag.x;
  event.y = m_drag.y;
  m_events.drag(event);
}

void GtkNativeWebView::end_drag() {
  if (m_drag.leave_source) g_source_remove(m_drag.leave_source);
  m_drag = DragState{};
}

gboolean GtkNativeWebView::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                          gpointer self) {
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    if (d.leave_source) {
      // The pointer came back before the deferred leave was reported.
      g_source_remove(d.leave_source);
      d.leave_source = 0;
    }
    d.x = x;
    d.y = y;
    if (!d.inside) {
      d.inside = true;
      if (offers_uri_list(context)) {
        // Enter is reported once the file list has arrived.
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
      } else {
        d.entered = true;
        view->report_drag(DragEvent::Kind::Enter);
      }
    } else if (d.entered) {
      view->report_drag(DragEvent::Kind::Over);
    }
    gdk_drag_status(context, drop_action(context), time);
    return TRUE;  // handled: the engine never sees the drag
  });
}

gboolean GtkNativeWebView::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                        gpointer self) {
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    // GTK sent a leave just before the drop; a drop ends the drag instead.
    if (d.leave_source) {
      g_source_remove(d.leave_source);
      d.leave_source = 0;
    }
    d.inside = true;
    d.dropping = true;
    d.x = x;
    d.y = y;
    if (offers_uri_list(context)) {
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    } else {
      view->report_drag(DragEvent::Kind::Drop);
      gtk_drag_finish(context, TRUE, FALSE, time);
      view->end_drag();
    }
    return TRUE;
  });
}

void GtkNativeWebView::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer self) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
  guarded([&] {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    if (!d.inside || d.dropping || d.leave_source) return;
    // GTK also sends a leave right before a drop, in the same dispatch: wait
    // until that dispatch is over to know which one this is.
    d.leave_source = g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          guarded([&] {
            auto* v = static_cast<GtkNativeWebView*>(data);
            v->m_drag.leave_source = 0;
            const bool entered = v->m_drag.entered;
            v->end_drag();
            if (entered) v->report_drag(DragEvent::Kind::Leave);
          });
          return G_SOURCE_REMOVE;
        },
        view, nullptr);
  });
}

void GtkNativeWebView::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                             GtkSelectionData* selection, guint, guint time, gpointer self) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  guarded([&] {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    if (d.dropping) {
      view->report_drag(DragEvent::Kind::Drop, paths_of(selection));
      gtk_drag_finish(context, TRUE, FALSE, time);
      view->end_drag();
    } else if (d.inside && !d.entered) {
      d.entered = true;
      view->report_drag(DragEvent::Kind::Enter, paths_of(selection));
    }
  });
}

// --- Calls from the shell -----------------------------------------------------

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
