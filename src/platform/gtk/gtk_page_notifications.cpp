/*
 * Carries web notifications and the permission for them between the engine and the shell.
 * Permission answers are kept on the web context, so the views of one context share them, and the
 * engine gets them both when they are handed over and when it asks. Requests and notifications go
 * out through WebViewEvents; the shell's decisions come back through callbacks or by notification
 * id. A shown notification stays referenced in m_open until either side closes it, and its
 * "closed" handler is disconnected along with the entry.
 */
#include "platform/gtk/gtk_page_notifications.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_dialogs.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr const char* kPermissionsKey = "kelmora-notification-permissions";

// The answers a web context hands the engine, kept on the context.
struct ContextPermissions {
  NotificationPermissions permissions;
};

void free_origins(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
}
using OriginList = GOwned<GList, &free_origins>;

OriginList origins_of(const std::vector<std::string>& origins) {
  GList* list = nullptr;
  for (const auto& origin : origins) {
    // A string that yields no origin is skipped. Prepending turns a, b into b, a; nothing here
    // depends on the order.
    if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str())) list = g_list_prepend(list, o);
  }
  return OriginList(list);
}

void initialize(WebKitWebContext* context, const ContextPermissions& kept) {
  OriginList allowed = origins_of(kept.permissions.allowed);
  OriginList denied = origins_of(kept.permissions.denied);
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), denied.get());
}

// The origin of the web view's top document ("" when it has none).
std::string top_origin(WebKitWebView* view) {
  const gchar* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return {};
  // Reduces the address to its scheme, host and port, so pages that differ only in path or query
  // give the same string.
  GOwned<WebKitSecurityOrigin, &webkit_security_origin_unref> origin{webkit_security_origin_new_for_uri(uri)};
  if (!origin) return {};
  GCharPtr text{webkit_security_origin_to_string(origin.get())};
  return text ? std::string(text.get()) : std::string();
}

// One question on screen: its answer is given once, when the person
// answers, or as Undecided when the dialog goes unanswered.
struct Question {
  std::function<void(PermissionAnswer)> answer;
  void give(PermissionAnswer a) {
    if (auto f = std::move(answer)) {
      // A moved-from std::function may still hold something, so it is cleared explicitly, and
      // before the call: the destructor, or a second give() during the call, then finds nothing
      // left to answer.
      answer = nullptr;
      f(a);
    }
  }
  ~Question() {
    guarded([&] { give(PermissionAnswer::Undecided); });
  }
};

// The answer kept for `origin` in the context of `view`, if any.
std::optional<bool> kept_answer(WebKitWebView* view, const std::string& origin) {
  auto* kept =
      static_cast<ContextPermissions*>(g_object_get_data(G_OBJECT(webkit_web_view_get_context(view)), kPermissionsKey));
  if (!kept) return std::nullopt;
  const auto& p = kept->permissions;
  // The text has to match exactly, and the allowed list is searched first: an origin in both lists
  // counts as allowed.
  if (std::find(p.allowed.begin(), p.allowed.end(), origin) != p.allowed.end()) return true;
  if (std::find(p.denied.begin(), p.denied.end(), origin) != p.denied.end()) return false;
  return std::nullopt;
}

// navigator.permissions.query({name: 'notifications'}) says what
// Notification.permission says: the answer kept for the asking origin.
gboolean on_query_permission(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer) {
  return guarded([&]() -> gboolean {
    if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0) return FALSE;
    std::string origin;
    if (WebKitSecurityOrigin* o = webkit_permission_state_query_get_security_origin(query)) {
      if (GCharPtr text{webkit_security_origin_to_string(o)}) origin = text.get();
    }
    const auto kept = kept_answer(view, origin);
    webkit_permission_state_query_finish(query, !kept   ? WEBKIT_PERMISSION_STATE_PROMPT
                                                : *kept ? WEBKIT_PERMISSION_STATE_GRANTED
                                                        : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  });
}

}  // namespace

void hand_notification_permissions(WebKitWebContext* context, const NotificationPermissions& permissions) {
  auto* kept = static_cast<ContextPermissions*>(g_object_get_data(G_OBJECT(context), kPermissionsKey));
  if (!kept) {
    kept = new ContextPermissions{};
    // The context owns the record from here on, and the signal handler below borrows the same
    // pointer. Later calls find the record and only replace its answers, so no second handler is
    // connected.
    g_object_set_data_full(G_OBJECT(context), kPermissionsKey, kept, &destroy_user_data<ContextPermissions>);
    // Asked when the engine starts a web process for the context.
    g_signal_connect(context, "initialize-notification-permissions",
                     G_CALLBACK(+[](WebKitWebContext* c, gpointer data) {
                       guarded([&] { initialize(c, *static_cast<ContextPermissions*>(data)); });
                     }),
                     kept);
  }
  kept->permissions = permissions;
  initialize(context, *kept);
}

GtkPageNotifications::GtkPageNotifications(WebKitWebView* view, WebViewEvents& events)
    : m_view(view), m_events(events) {
  g_signal_connect(m_view, "show-notification", G_CALLBACK(&GtkPageNotifications::on_show), this);
  // This handler ignores its data; `this` is passed so that the destructor's disconnect by data
  // removes it too.
  g_signal_connect(m_view, "query-permission-state", G_CALLBACK(&on_query_permission), this);
}

GtkPageNotifications::~GtkPageNotifications() {
  *m_alive = false;
  if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
  // Notifications are reference-counted and may outlive this object, so handlers that hold `this`
  // have to go.
  for (auto& [id, notification] : m_open) g_signal_handlers_disconnect_by_data(notification.get(), this);
  // Destroying the dialog frees its Question, which answers Undecided if nothing was answered yet,
  // and runs the "destroy" handler that clears m_dialog while this object still exists.
  if (m_dialog) gtk_widget_destroy(m_dialog);
}

void GtkPageNotifications::permission_requested(WebKitNotificationPermissionRequest* request) {
  // The engine answers the page once the shell has decided; the request is
  // held until then.
  auto held = std::make_shared<GObjectPtr<WebKitPermissionRequest>>(
      GObjectPtr<WebKitPermissionRequest>::ref(WEBKIT_PERMISSION_REQUEST(request)));
  // The engine does not say which frame asked: the top document's origin
  // stands for it.
  m_events.notification_permission_requested(top_origin(m_view), false, [held](PermissionAnswer answer) {
    // Copies of the callback share one holder, and the first answer empties it, so a second one
    // stops here.
    if (!*held) return;
    auto request = std::move(*held);
    if (answer == PermissionAnswer::Allow) {
      webkit_permission_request_allow(request.get());
    } else {
      // Deny and Undecided both end here: the engine's request takes only a yes or a no.
      webkit_permission_request_deny(request.get());
    }
  });
}

void GtkPageNotifications::ask(const PermissionQuestion& q, std::function<void(PermissionAnswer)> answer) {
  GtkWidget* toplevel = m_view ? gtk_widget_get_toplevel(GTK_WIDGET(m_view)) : nullptr;
  GtkWidget* dialog = question_dialog(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, q);
  auto question = std::make_unique<Question>();
  question->answer = std::move(answer);
  // The Question belongs to this connection and is freed with it, so a dialog destroyed without a
  // response still gives an answer. The handler uses only the dialog and its Question, not the
  // page object.
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          guarded([&] {
                            auto* q = static_cast<Question*>(data);
                            gtk_widget_hide(GTK_WIDGET(d));
                            q->give(response == GTK_RESPONSE_ACCEPT   ? PermissionAnswer::Allow
                                    : response == GTK_RESPONSE_REJECT ? PermissionAnswer::Deny
                                                                      : PermissionAnswer::Undecided);
                          });
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        to_user_data(std::move(question)), &destroy_closure_data<Question>,
                        static_cast<GConnectFlags>(0));
  m_dialog = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer self) {
                     auto* page = static_cast<GtkPageNotifications*>(self);
                     // A dialog that is no longer the current one must not clear the pointer to
                     // its successor.
                     if (page->m_dialog == d) page->m_dialog = nullptr;
                   }),
                   this);
  gtk_widget_show(dialog);
}

gboolean GtkPageNotifications::on_show(WebKitWebView*, WebKitNotification* notification, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* page = static_cast<GtkPageNotifications*>(self);
    PageNotification n;
    n.id = webkit_notification_get_id(notification);
    if (const gchar* title = webkit_notification_get_title(notification)) n.title = title;
    if (const gchar* body = webkit_notification_get_body(notification)) n.body = body;
    if (const gchar* tag = webkit_notification_get_tag(notification)) n.tag = tag;
    n.origin = top_origin(page->m_view);
    // Recorded before the shell is asked, since close() and click() find a notification only
    // through m_open.
    page->m_open[n.id] = GObjectPtr<WebKitNotification>::ref(notification);
    g_signal_connect(notification, "closed", G_CALLBACK(&GtkPageNotifications::on_closed), page);
    // The engine's own display never shows: what the shell does not take is
    // closed at once.
    if (!page->m_events.notification_requested(n)) page->close(n.id);
    return TRUE;
  });
}

void GtkPageNotifications::on_closed(WebKitNotification* notification, gpointer self) {
  guarded([&] {
    auto* page = static_cast<GtkPageNotifications*>(self);
    // Read before forget() drops the reference in m_open. The entry is gone by the time the shell
    // hears of the closing, so a close() with this id from there does nothing.
    const std::uint64_t id = webkit_notification_get_id(notification);
    page->forget(id);
    page->m_events.notification_closed(id);
  });
}

void GtkPageNotifications::forget(std::uint64_t id) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return;
  g_signal_handlers_disconnect_by_data(it->second.get(), this);
  m_open.erase(it);
}

void GtkPageNotifications::close(std::uint64_t id) {
  auto it = m_open.find(id);
  if (it == m_open.end()) return;
  // Keeps the notification alive once forget() has dropped the reference in m_open. Forgetting
  // first also disconnects "closed", so a closing that starts here is not reported back through
  // notification_closed.
  auto notification = GObjectPtr<WebKitNotification>::ref(it->second.get());
  forget(id);
  webkit_notification_close(notification.get());
}

void GtkPageNotifications::click(std::uint64_t id) {
  // An id that is unknown or already closed is ignored. A click leaves the entry in place until
  // the notification is closed.
  if (auto it = m_open.find(id); it != m_open.end()) webkit_notification_clicked(it->second.get());
}

}  // namespace kelmora::platform::gtk
