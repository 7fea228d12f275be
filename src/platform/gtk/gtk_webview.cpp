#include "platform/gtk/gtk_webview.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_page_close.hpp"
#include "platform/gtk/gtk_page_features.hpp"
#include "platform/gtk/gtk_recovery.hpp"
#include "platform/gtk/guarded.hpp"
#include "support/page_drag_data.hpp"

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
  GStrvPtr uris(gtk_selection_data_get_uris(selection));
  if (!uris) return paths;
  for (gchar** uri = uris.get(); *uri; ++uri) {
    if (GCharPtr path{g_filename_from_uri(*uri, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  return paths;
}

// A drag whose source is the web view itself is one the page started (a card
// moved on a board, a list reordered): it belongs to the engine, which gives
// the page its DOM drag events and tells the page what the drop did. Only
// drags that come from outside the page are the shell's file drags.
bool started_in_page(GtkWidget* view, GdkDragContext* context) { return gtk_drag_get_source_widget(context) == view; }

// Runs after the engine has filled in what a drag the page started offers:
// its address lists lose every local-file address, whatever drops them.
void strip_local_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0) return;
  GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (!target) return;
  const std::string_view text(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                              static_cast<std::size_t>(length));
  const std::optional<std::string> kept = page_data_without_local_files(target.get(), text);
  if (!kept) return;
  gtk_selection_data_set(data, gtk_selection_data_get_data_type(data), gtk_selection_data_get_format(data),
                         reinterpret_cast<const guchar*>(kept->data()), static_cast<gint>(kept->size()));
}

// Switches the engine's feature `identifier` on or off in `settings`; a
// feature this engine does not know is left alone.
void set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
  GOwned<WebKitFeatureList, &webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; features && i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, enabled);
      return;
    }
  }
}

// The script world the shell's own page scripts run in: the page cannot
// replace what they call.
constexpr const char* kShellWorld = "kelmora-shell";

// Refuses a page's full screen that the engine has already granted on its
// side. Handling the engine's signal keeps the window as it is, but the page
// would still hold its element in full screen inside the window: the shell's
// own script leaves it, as soon as the engine has put the element there.
void refuse_page_fullscreen(WebKitWebView* view) {
  static constexpr std::string_view kLeave = R"((() => {
    let tries = 0;
    const leave = () => {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else if (++tries < 40) setTimeout(leave, 25);
    };
    leave();
  })())";
  webkit_web_view_evaluate_javascript(view, kLeave.data(), static_cast<gssize>(kLeave.size()), kShellWorld, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Answers the script messages of one web view: each reply runs in its page
// on the main thread, after what the loop already holds, and goes nowhere
// once the web view or the backend is gone. A reply may come from any
// thread, even after the backend has ended: only the two flags are touched
// off the main thread.
class GtkScriptReplier final : public ScriptReplier {
 public:
  GtkScriptReplier(GtkBackend& backend, GtkNativeWebView& view)
      : m_backend(&backend), m_accepting(backend.accepting_flag()), m_view(&view), m_alive(view.alive_flag()) {}
  void reply(std::string script) override {
    if (!m_accepting->load()) return;
    struct Job {
      GtkBackend* backend;
      std::shared_ptr<std::atomic<bool>> accepting;
      GtkNativeWebView* view;
      std::shared_ptr<std::atomic<bool>> alive;
      std::string script;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          // On the main thread, where the backend and the view end: while
          // the flags hold, both are there.
          if (!job->accepting->load() || !*job->alive) return G_SOURCE_REMOVE;
          guarded([&] { job->view->evaluate_script(std::move(job->script), {}); });
          job->backend->note_activity();
          return G_SOURCE_REMOVE;
        },
        to_user_data(std::make_unique<Job>(Job{m_backend, m_accepting, m_view, m_alive, std::move(script)})),
        &destroy_user_data<Job>);
  }

 private:
  GtkBackend* m_backend;  // there while *m_accepting
  std::shared_ptr<std::atomic<bool>> m_accepting;
  GtkNativeWebView* m_view;  // there while *m_alive
  std::shared_ptr<std::atomic<bool>> m_alive;
};

// Copy when the source allows it, so that the source never deletes what it
// offered; otherwise what the source suggests.
GdkDragAction drop_action(GdkDragContext* context) {
  if (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) return GDK_ACTION_COPY;
  return gdk_drag_context_get_suggested_action(context);
}

}  // namespace

GtkNativeWebView::GtkNativeWebView(GtkBackend& backend, WebViewEvents& events) : m_backend(backend), m_events(events) {}

GtkNativeWebView::~GtkNativeWebView() {
  *m_alive = false;
  cancel_deferred_leave();
  m_backend.forget_notifications(*this);
  m_find_bar.reset();
  m_notifications.reset();
  m_page_close.reset();
  if (m_content_manager) g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    m_view = nullptr;
  }
  m_backend.forget_webview(this);
}

Expected<void> GtkNativeWebView::build(GtkNativeWindow& window, const WebViewAttributes& a) {
  // The web context of the data directory (its website data store and
  // sandbox), then the custom schemes on it. The automation setting changes
  // nothing in this engine.
  auto context = m_backend.contexts().context_for(a);
  if (!context) return context.error();
  m_backend.contexts().register_schemes(*context, a.schemes);

  m_replier = std::make_shared<GtkScriptReplier>(m_backend, *this);
  m_content_manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // The settings are complete before the web view is made: the engine's
  // service workers take theirs from the first web view as it is made.
  auto owned_settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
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
  // The engine shows a service worker's notifications itself, past the
  // shell (no signal of the web view reports them): without the shell's say
  // a service worker's registration offers no showNotification at all.
  if (!a.worker_notifications) set_feature(settings, "NotificationEvent", false);
  // Off the GPU path the web process paints on the CPU into shared memory,
  // through a setting of this web view (not an engine variable, so the
  // variables keep what a person who sets them means).
  if (a.rendering == RenderingPath::WithoutGpu)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", *context, "user-content-manager",
                                              m_content_manager.get(), "settings", settings, nullptr));
  if (!widget) return Error("WebView", "Couldn't create the web view");
  m_view = WEBKIT_WEB_VIEW(widget);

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
  window.set_content(widget);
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
  g_signal_connect(m_view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self) -> gboolean {
                     return guarded([&]() -> gboolean {
                       auto* view = static_cast<GtkNativeWebView*>(self);
                       const auto decide = [view](const std::vector<ContextMenuItem>& items) {
                         return view->m_events.context_menu(items);
                       };
                       return keep_context_menu_items(menu, decide) ? FALSE : TRUE;
                     });
                   }),
                   this);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(&GtkNativeWebView::on_button), this);
  g_signal_connect(m_view, "button-release-event", G_CALLBACK(&GtkNativeWebView::on_button), this);
  if (a.drag_drop_enabled) {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(&GtkNativeWebView::on_drag_motion), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(&GtkNativeWebView::on_drag_drop), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(&GtkNativeWebView::on_drag_leave), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(&GtkNativeWebView::on_drag_data_received), this);
  }
  // Whatever the page puts on a drag it starts, no local file leaves with it
  // (the engine takes file: addresses on a drop for files).
  g_signal_connect_after(m_view, "drag-data-get", G_CALLBACK(&strip_local_files), nullptr);
  // window.print() from any frame: the shell decides, and the engine's own
  // dialog shows only when it says so.
  g_signal_connect(m_view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer self) -> gboolean {
                     return guarded([&]() -> gboolean {
                       return static_cast<GtkNativeWebView*>(self)->m_events.print_requested() ? FALSE : TRUE;
                     });
                   }),
                   this);
  // Full screen: the shell decides from the person's own input (gestures
  // below); returning TRUE refuses the request.
  g_signal_connect(m_view, "enter-fullscreen", G_CALLBACK(+[](WebKitWebView* widget, gpointer self) -> gboolean {
                     return guarded([&]() -> gboolean {
                       if (static_cast<GtkNativeWebView*>(self)->m_events.fullscreen_requested()) return FALSE;
                       refuse_page_fullscreen(widget);
                       return TRUE;
                     });
                   }),
                   this);
  g_signal_connect(m_view, "leave-fullscreen", G_CALLBACK(+[](WebKitWebView*, gpointer self) -> gboolean {
                     guarded([&] { static_cast<GtkNativeWebView*>(self)->m_events.fullscreen_left(); });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_view, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                     auto* view = static_cast<GtkNativeWebView*>(self);
                     const bool shell_key = view->m_reload_keys.contains(event) || view->m_find_keys.contains(event);
                     const auto gesture = event->keyval == GDK_KEY_Escape ? WebViewEvents::Gesture::EscapeKey
                                          : event->is_modifier            ? WebViewEvents::Gesture::ModifierKey
                                          : shell_key                     ? WebViewEvents::Gesture::ShellKey
                                                                          : WebViewEvents::Gesture::Key;
                     guarded([&] { view->m_events.person_gesture(gesture); });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_view, "touch-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                     if (gdk_event_get_event_type(event) == GDK_TOUCH_BEGIN)
                       guarded([&] {
                         static_cast<GtkNativeWebView*>(self)->m_events.person_gesture(WebViewEvents::Gesture::Touch);
                       });
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_view, "destroy", G_CALLBACK(&GtkNativeWebView::on_destroy), this);
  m_recovery = std::make_unique<WebViewRecovery>(m_view, m_events);
  // Notifications go through the shell; find keys the page leaves unhandled
  // open the find bar.
  m_notifications = std::make_unique<GtkPageNotifications>(m_view, m_events);
  m_page_close = std::make_unique<GtkPageClose>(m_view, m_events);
  m_page_keys = m_events.page_keys();
  std::vector<KeyPress> find_keys = m_page_keys.find.open;
  find_keys.insert(find_keys.end(), m_page_keys.find.next.begin(), m_page_keys.find.next.end());
  find_keys.insert(find_keys.end(), m_page_keys.find.previous.begin(), m_page_keys.find.previous.end());
  m_find_keys = KeySet(find_keys);
  m_reload_keys = KeySet(m_page_keys.reload);
  g_signal_connect_after(m_view, "key-press-event", G_CALLBACK(&GtkNativeWebView::on_key_left_by_page), this);
  // File inputs keep the engine's own chooser: a GTK file dialog modal to
  // this window that honours the input's multiple selection; cancelling it
  // gives the page no files.

  for (const auto& script : a.scripts) {
    GOwned<WebKitUserScript, &webkit_user_script_unref> user_script(webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(m_content_manager.get(), user_script.get());
  }
  if (a.user_agent) webkit_settings_set_user_agent(settings, a.user_agent->c_str());

  webkit_web_view_load_uri(m_view, a.url.c_str());
  return {};
}

void GtkNativeWebView::on_destroy(GtkWidget*, gpointer self) {
  auto* view = static_cast<GtkNativeWebView*>(self);
  *view->m_alive = false;
  view->cancel_deferred_leave();
  view->m_find_bar.reset();
  view->m_notifications.reset();
  view->m_page_close.reset();
  view->m_view = nullptr;
}

void GtkNativeWebView::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  guarded([&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;  // only text messages are handled
    auto* view = static_cast<GtkNativeWebView*>(self);
    // The text's length, asked of the value's own context (the shell's, not
    // the page's) without converting it; a text beyond the core's limit is
    // never copied out of the engine.
    if (const std::size_t limit = view->m_events.input_limits().message_length; limit != InputLimits::kNone) {
      JSCContext* context = jsc_value_get_context(value);
      // Made once per context the engine hands messages in, not per message.
      if (!view->m_length_of || jsc_value_get_context(view->m_length_of.get()) != context)
        view->m_length_of = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context, "(s) => s.length", -1));
      GObjectPtr<JSCValue> length;
      if (view->m_length_of && jsc_value_is_function(view->m_length_of.get()))
        length = GObjectPtr<JSCValue>::adopt(
            jsc_value_function_call(view->m_length_of.get(), JSC_TYPE_VALUE, value, G_TYPE_NONE));
      jsc_context_clear_exception(context);
      // Unknown counts as too long: nothing is copied on a guess.
      if (!length || !jsc_value_is_number(length.get()) ||
          jsc_value_to_double(length.get()) > static_cast<double>(limit)) {
        view->m_events.oversized_script_message(view->m_replier);
        return;
      }
    }
    GCharPtr text(jsc_value_to_string(value));
    std::string message = text ? text.get() : "";
    view->m_events.script_message(std::move(message), view->m_replier);
  });
}

gboolean GtkNativeWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    WebViewEvents& events = view->m_events;
    Verdict verdict = Verdict::Refuse;
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        verdict = events.navigation_requested(uri ? uri : "");
        // The page's beforeunload runs once the navigation is let through.
        if (verdict == Verdict::Allow && view->m_page_close)
          view->m_page_close->navigation_allowed(action && webkit_navigation_action_get_navigation_type(action) ==
                                                               WEBKIT_NAVIGATION_TYPE_RELOAD
                                                     ? LeaveKind::Reload
                                                     : LeaveKind::Leave);
        break;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: verdict = events.new_window_requested(); break;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
        ResponseDescription description;
        if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
          GCharPtr disposition;
          if (soup_message_headers_get_content_disposition(headers, out(disposition), nullptr))
            description.attachment = disposition && g_ascii_strcasecmp(disposition.get(), "attachment") == 0;
        }
        description.type_supported = webkit_response_policy_decision_is_mime_type_supported(response_decision);
        verdict = events.response_received(description);
        break;
      }
      default: return FALSE;
    }
    if (verdict == Verdict::Allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  });
}

GtkWidget* GtkNativeWebView::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Reached only for a new window the shell allowed; this backend opens
  // none, so window.open yields null.
  return nullptr;
}

void GtkNativeWebView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer self) {
  guarded([&] { static_cast<GtkNativeWebView*>(self)->m_events.web_process_terminated(termination_reason(reason)); });
}

gboolean GtkNativeWebView::on_permission_request(WebKitWebView* widget, WebKitPermissionRequest* request,
                                                 gpointer self) {
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && view->m_notifications) {
      view->m_notifications->permission_requested(WEBKIT_NOTIFICATION_PERMISSION_REQUEST(request));
      return TRUE;
    }
    PermissionRequest asked;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      const bool audio = webkit_user_media_permission_is_for_audio_device(media);
      const bool video = webkit_user_media_permission_is_for_video_device(media);
      if (webkit_user_media_permission_is_for_display_device(media))
        asked.kind = PermissionKind::Screen;
      else if (audio && video)
        asked.kind = PermissionKind::CameraAndMicrophone;
      else if (video)
        asked.kind = PermissionKind::Camera;
      else
        asked.kind = PermissionKind::Microphone;
    }
    // The engine does not say which frame asked; the page's origin stands
    // for it.
    if (const gchar* uri = webkit_web_view_get_uri(widget)) {
      if (GOwned<WebKitSecurityOrigin, &webkit_security_origin_unref> o{webkit_security_origin_new_for_uri(uri)}) {
        if (GCharPtr text{webkit_security_origin_to_string(o.get())}) asked.origin = text.get();
      }
      if (asked.origin.empty()) asked.origin = uri;
    }
    const PermissionDecision decision = view->m_events.permission_requested(asked);
    if (!decision.question) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(widget));
    ask_permission(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, request, *decision.question);
    return TRUE;
  });
}

// --- Extra mouse buttons ------------------------------------------------------
// Every press and release goes to the shell, which takes the back and
// forward buttons; every other button keeps the engine's own handling.

gboolean GtkNativeWebView::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    if (event->type == GDK_BUTTON_PRESS) view->m_events.person_gesture(WebViewEvents::Gesture::Button);
    PointerButtonEvent e;
    switch (event->type) {
      case GDK_BUTTON_PRESS: e.kind = PointerButtonEvent::Kind::Press; break;
      case GDK_BUTTON_RELEASE: e.kind = PointerButtonEvent::Kind::Release; break;
      default: e.kind = PointerButtonEvent::Kind::RepeatPress; break;  // GTK's double and triple press
    }
    e.button = event->button;
    e.time = event->time;
    e.x = event->x;
    e.y = event->y;
    e.primary_held = event->state & GDK_BUTTON1_MASK;
    e.secondary_held = event->state & GDK_BUTTON3_MASK;
    e.auxiliary_held = event->state & GDK_BUTTON2_MASK;
    e.ctrl = event->state & GDK_CONTROL_MASK;
    e.shift = event->state & GDK_SHIFT_MASK;
    e.alt = event->state & GDK_MOD1_MASK;
    e.meta = event->state & (GDK_META_MASK | GDK_SUPER_MASK);
    if (view->m_view) {
      gint interval = 400, distance = 5;
      g_object_get(gtk_widget_get_settings(GTK_WIDGET(view->m_view)), "gtk-double-click-time", &interval,
                   "gtk-double-click-distance", &distance, nullptr);
      e.double_click_time = interval;
      e.double_click_distance = distance;
    }
    return view->m_events.pointer_button(e) ? TRUE : FALSE;
  });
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

void GtkNativeWebView::cancel_deferred_leave() {
  if (m_drag.leave_source) g_source_remove(m_drag.leave_source);
  m_drag.leave_source = 0;
}

void GtkNativeWebView::end_drag() {
  cancel_deferred_leave();
  m_drag = DragState{};
}

gboolean GtkNativeWebView::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                          gpointer self) {
  if (started_in_page(widget, context)) return FALSE;
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    // The pointer came back before the deferred leave was reported.
    view->cancel_deferred_leave();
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
  if (started_in_page(widget, context)) return FALSE;
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    DragState& d = view->m_drag;
    // GTK sent a leave just before the drop; a drop ends the drag instead.
    view->cancel_deferred_leave();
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

void GtkNativeWebView::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  if (started_in_page(widget, context)) return;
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
  if (started_in_page(widget, context)) return;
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
  gpointer callback = done ? to_user_data(std::make_unique<EvaluateCallback>(std::move(done))) : nullptr;
  webkit_web_view_evaluate_javascript(
      m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluateCallback> callback(static_cast<EvaluateCallback*>(data));
        GErrorPtr error;
        auto value = GObjectPtr<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out(error)));
        if (!callback) return;
        guarded([&] {
          if (error) {
            (*callback)(Error("Script", error->message ? error->message : "evaluation failed"));
            return;
          }
          std::string json = "null";
          if (value && !jsc_value_is_undefined(value.get())) {
            if (GCharPtr text{jsc_value_to_json(value.get(), 0)}) json = text.get();
          }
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

void GtkNativeWebView::show_page(const std::string& html, const std::string& url) {
  if (m_view) webkit_web_view_load_alternate_html(m_view, html.c_str(), url.c_str(), url.c_str());
}

void GtkNativeWebView::terminate_web_process() {
  if (m_view) webkit_web_view_terminate_web_process(m_view);
}

void GtkNativeWebView::show_unresponsive_dialog(const UnresponsiveDialog& dialog,
                                                std::function<void(UnresponsiveChoice)> choice) {
  if (m_view && m_recovery) m_recovery->show_dialog(dialog, std::move(choice));
}

void GtkNativeWebView::close_unresponsive_dialog() {
  if (m_recovery) m_recovery->close_dialog();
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

// --- Notifications and the find bar --------------------------------------------

void GtkNativeWebView::ask_notification_permission(const PermissionQuestion& question,
                                                   std::function<void(PermissionAnswer)> answer) {
  if (!m_notifications) {
    answer(PermissionAnswer::Undecided);
    return;
  }
  m_notifications->ask(question, std::move(answer));
}

void GtkNativeWebView::set_notification_permissions(const NotificationPermissions& permissions) {
  if (m_view) hand_notification_permissions(webkit_web_view_get_context(m_view), permissions);
}

void GtkNativeWebView::show_notification(const DesktopNotification& notification) {
  m_backend.desktop_notifications().show(*this, notification);
}

void GtkNativeWebView::withdraw_notification(const std::string& key) {
  m_backend.desktop_notifications().withdraw(key);
}

void GtkNativeWebView::close_page_notification(std::uint64_t id) {
  if (m_notifications) m_notifications->close(id);
}

void GtkNativeWebView::click_page_notification(std::uint64_t id) {
  if (m_notifications) m_notifications->click(id);
}

void GtkNativeWebView::try_close(std::function<void(PageCloseAnswer)> answer) {
  // A web view that is gone has nothing left to ask and never answers.
  if (m_page_close) m_page_close->try_close(std::move(answer));
}

void GtkNativeWebView::cancel_try_close() {
  if (m_page_close) m_page_close->cancel();
}

void GtkNativeWebView::ask_leave(const LeaveQuestion& question, std::function<void(LeaveChoice)> choice) {
  if (!m_page_close) {
    if (choice) choice(question.on_dismiss);
    return;
  }
  m_page_close->ask_leave(question, std::move(choice));
}

gboolean GtkNativeWebView::on_key_left_by_page(GtkWidget* widget, GdkEventKey* event, gpointer self) {
  // Runs only for a key the page did not cancel: the engine hands such a key
  // back through the widget's handlers a second time, and lets it reach
  // these later ones.
  return guarded([&]() -> gboolean {
    auto* view = static_cast<GtkNativeWebView*>(self);
    if (!view->m_view) return FALSE;
    if (view->m_reload_keys.contains(event)) {
      // The shell reloads through the engine (reload()), so the page's
      // beforeunload runs first.
      view->m_events.reload_key_pressed();
      return TRUE;
    }
    if (!view->m_find_keys.contains(event)) return FALSE;
    if (!view->m_find_bar) {
      GtkWidget* box = gtk_widget_get_parent(widget);
      if (!GTK_IS_BOX(box)) return FALSE;
      view->m_find_bar =
          std::make_unique<GtkFindBar>(GTK_BOX(box), view->m_view, view->m_events, view->m_page_keys.find);
    }
    return view->m_find_bar->key_unhandled_by_page(event) ? TRUE : FALSE;
  });
}

}  // namespace kelmora::platform::gtk
