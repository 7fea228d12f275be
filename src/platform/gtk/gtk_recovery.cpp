// What keeps a web view usable when its page cannot be shown: load failures
// and commits, the web process's responsiveness, the network's state, pages
// of the shell's own, the question asked when a page hangs, and the timers
// the shell waits on. The decisions are the core's; this only translates.

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {
namespace {

LoadErrorKind classify(const GError* error) {
  if (!error) return LoadErrorKind::Other;
  const GQuark domain = error->domain;
  const int code = error->code;
  if (domain == WEBKIT_NETWORK_ERROR) {
    switch (code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: return LoadErrorKind::Cancelled;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return LoadErrorKind::CannotShow;
      case WEBKIT_NETWORK_ERROR_TRANSPORT: return LoadErrorKind::Unreachable;
      default: return LoadErrorKind::Other;
    }
  }
  if (domain == WEBKIT_POLICY_ERROR) {
    // A response turned into a download or refused by the response policy
    // is no failure to show; the rest are addresses the engine cannot show.
    return code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? LoadErrorKind::Cancelled
                                                                               : LoadErrorKind::CannotShow;
  }
  if (domain == WEBKIT_PLUGIN_ERROR) return LoadErrorKind::CannotShow;
  if (domain == WEBKIT_DOWNLOAD_ERROR) return LoadErrorKind::Cancelled;
  if (domain == G_RESOLVER_ERROR) return LoadErrorKind::HostNotFound;
  if (domain == G_TLS_ERROR) return LoadErrorKind::Tls;
  if (domain == SOUP_SESSION_ERROR) return LoadErrorKind::Protocol;
  if (domain == G_IO_ERROR) {
    switch (code) {
      case G_IO_ERROR_CANCELLED: return LoadErrorKind::Cancelled;
      case G_IO_ERROR_HOST_NOT_FOUND: return LoadErrorKind::HostNotFound;
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_PROXY_FAILED: return LoadErrorKind::Unreachable;
      default: return LoadErrorKind::Other;
    }
  }
  return LoadErrorKind::Other;
}

TerminationReason termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return TerminationReason::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return TerminationReason::Requested;
    default: return TerminationReason::Crashed;
  }
}

enum : gint { kResponseWait = 1, kResponseReload = 2 };

}  // namespace

// The parts of a web view that outlive single signals: the network monitor
// connection and the open question.
struct GtkNativeWebView::Recovery {
  explicit Recovery(GtkNativeWebView& v) : view(v) {}
  ~Recovery() {
    if (network_handler) g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler);
    close_dialog();
  }
  void close_dialog() {
    if (!dialog) return;
    GtkWidget* d = std::exchange(dialog, nullptr);
    choice = nullptr;
    gtk_widget_destroy(d);
  }

  GtkNativeWebView& view;
  gulong network_handler = 0;
  GtkWidget* dialog = nullptr;
  std::function<void(UnresponsiveChoice)> choice;
};

void GtkNativeWebView::RecoveryDeleter::operator()(Recovery* r) const { delete r; }

TerminationReason GtkNativeWebView::reason_of(WebKitWebProcessTerminationReason reason) {
  return termination_reason(reason);
}

void GtkNativeWebView::connect_recovery() {
  m_recovery.reset(new Recovery(*this));
  g_signal_connect(
      m_view, "load-failed",
      G_CALLBACK(+[](WebKitWebView* widget, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) -> gboolean {
        return guarded([&]() -> gboolean {
          auto* view = static_cast<GtkNativeWebView*>(self);
          // Addresses longer than the core takes are not copied.
          const std::size_t limit = view->m_events.input_limits().address_bytes;
          auto fits = [limit](const gchar* address) {
            return limit == InputLimits::kNone || strnlen(address, limit + 1) <= limit;
          };
          LoadFailure failure;
          if (uri && !fits(uri))
            failure.address_too_long = true;
          else
            failure.url = uri ? uri : "";
          failure.kind = classify(error);
          failure.message = error && error->message ? error->message : "load failed";
          WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(widget);
          WebKitBackForwardListItem* shown = history ? webkit_back_forward_list_get_current_item(history) : nullptr;
          if (const gchar* at = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr; at && fits(at))
            failure.shown_url = at;
          view->m_events.load_failed(failure);
          // The engine's own error page never shows: the shell
          // has shown its page, or the current page stays.
          return TRUE;
        });
      }),
      this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView* widget, WebKitLoadEvent event, gpointer self) {
                     guarded([&] {
                       auto* view = static_cast<GtkNativeWebView*>(self);
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         const gchar* uri = webkit_web_view_get_uri(widget);
                         view->m_events.load_committed(uri ? uri : "");
                       } else if (event == WEBKIT_LOAD_FINISHED) {
                         view->m_events.load_finished();
                       }
                     });
                   }),
                   this);
  g_signal_connect(m_view, "notify::is-web-process-responsive",
                   G_CALLBACK(+[](GObject* widget, GParamSpec*, gpointer self) {
                     guarded([&] {
                       static_cast<GtkNativeWebView*>(self)->m_events.responsiveness_changed(
                           webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(widget)));
                     });
                   }),
                   this);
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  m_recovery->network_handler =
      g_signal_connect(monitor, "network-changed", G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                         guarded([&] { static_cast<GtkNativeWebView*>(self)->m_events.network_changed(available); });
                       }),
                       this);
  m_events.network_changed(g_network_monitor_get_network_available(monitor));
}

void GtkNativeWebView::show_page(const std::string& html, const std::string& url) {
  if (m_view) webkit_web_view_load_alternate_html(m_view, html.c_str(), url.c_str(), url.c_str());
}

void GtkNativeWebView::terminate_web_process() {
  if (m_view) webkit_web_view_terminate_web_process(m_view);
}

void GtkNativeWebView::show_unresponsive_dialog(const UnresponsiveDialog& text,
                                                std::function<void(UnresponsiveChoice)> choice) {
  if (!m_view || !m_recovery) return;
  m_recovery->close_dialog();
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.wait.c_str(), kResponseWait);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.reload.c_str(), kResponseReload);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponseWait);
  m_recovery->dialog = dialog;
  m_recovery->choice = std::move(choice);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     guarded([&] {
                       auto* recovery = static_cast<Recovery*>(data);
                       if (recovery->dialog != GTK_WIDGET(d)) return;
                       auto answer = std::move(recovery->choice);
                       recovery->close_dialog();
                       // Closing the dialog (Escape, its close button) waits.
                       if (answer)
                         answer(response == kResponseReload ? UnresponsiveChoice::Reload : UnresponsiveChoice::Wait);
                     });
                   }),
                   m_recovery.get());
  // The window going away takes its dialog along.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* d, gpointer data) {
                     auto* recovery = static_cast<Recovery*>(data);
                     if (recovery->dialog == d) {
                       recovery->dialog = nullptr;
                       recovery->choice = nullptr;
                     }
                   }),
                   m_recovery.get());
  gtk_widget_show(dialog);
}

void GtkNativeWebView::close_unresponsive_dialog() {
  if (m_recovery) m_recovery->close_dialog();
}

// --- Timers and languages -------------------------------------------------------

Platform::TimerId GtkBackend::start_timer(std::chrono::milliseconds delay, std::function<void()> task) {
  struct Pending {
    GtkBackend* backend;
    TimerId id;
    std::function<void()> task;
  };
  const TimerId id = m_next_timer++;
  auto* pending = new Pending{this, id, std::move(task)};
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
  m_timers[id] = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->backend->m_timers.erase(p->id);
        guarded([&] { p->task(); });
        p->backend->note_activity();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
  return id;
}

void GtkBackend::cancel_timer(TimerId id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  g_source_remove(it->second);
  m_timers.erase(it);
}

std::vector<std::string> GtkBackend::languages() const {
  std::vector<std::string> list;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) list.emplace_back(*name);
  return list;
}

}  // namespace kelmora::platform::gtk
