/*
 * Translates WebKit's load, responsiveness and network signals into calls on one WebViewEvents,
 * and runs the dialog that asks whether to wait for a hung page or reload it. The constructor
 * connects the static handlers with the object as user data, so the destructor must disconnect
 * them before the memory goes. A load error passes through classify() on its way out. The dialog
 * and its pending choice are set and cleared together, and the handlers compare m_dialog with the
 * dialog that signalled, so a late signal from a replaced one does nothing.
 */
#include "platform/gtk/gtk_recovery.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

// Error codes are numbered separately in each GLib error domain, so the domain is matched first
// and the code is read only within it. For example, G_IO_ERROR with G_IO_ERROR_TIMED_OUT gives
// Unreachable. A null error, an unlisted domain or an unlisted network or I/O code gives Other.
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

// Kept positive because GTK's own response ids are negative: closing the dialog sends one of
// those, which can never equal kResponseReload.
constexpr gint kResponseWait = 1;
constexpr gint kResponseReload = 2;

}  // namespace

TerminationReason termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return TerminationReason::MemoryLimit;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return TerminationReason::Requested;
    // Also takes in any reason a newer engine might add.
    default: return TerminationReason::Crashed;
  }
}

WebViewRecovery::WebViewRecovery(WebKitWebView* view, WebViewEvents& events) : m_view(view), m_events(events) {
  // GLib sets m_view to null when the widget is disposed of, which show_dialog() and the
  // destructor test before touching it.
  g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  g_signal_connect(m_view, "load-failed", G_CALLBACK(&WebViewRecovery::on_load_failed), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(&WebViewRecovery::on_load_changed), this);
  g_signal_connect(m_view, "notify::is-web-process-responsive", G_CALLBACK(&WebViewRecovery::on_responsive), this);
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  m_network_handler =
      g_signal_connect(monitor, "network-changed", G_CALLBACK(&WebViewRecovery::on_network_changed), this);
  // Calls out during construction, so `events` must already be able to take the call.
  m_events.network_changed(g_network_monitor_get_network_available(monitor));
}

WebViewRecovery::~WebViewRecovery() {
  // The default monitor is shared by the whole process and outlives this object; a handler left on
  // it would be called with a dangling pointer.
  if (m_network_handler) g_signal_handler_disconnect(g_network_monitor_get_default(), m_network_handler);
  close_dialog();
  if (m_view) {
    g_signal_handlers_disconnect_by_data(m_view, this);
    // Without this, GLib would later write null into the freed member.
    g_object_remove_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
  }
}

gboolean WebViewRecovery::on_load_failed(WebKitWebView* widget, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer self) {
  return guarded([&]() -> gboolean {
    auto* recovery = static_cast<WebViewRecovery*>(self);
    // Addresses longer than the core takes are not copied.
    const std::size_t limit = recovery->m_events.input_limits().address_bytes;
    // Reads at most limit + 1 bytes, enough to tell "too long" without measuring the rest. With a
    // limit of 10, an address of 5000 bytes yields 11 and is rejected, while one of exactly 10
    // passes.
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
    // The current history item is the page the view still holds, as opposed to the address that
    // failed. With no history, or an address over the limit, shown_url is left unset.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(widget);
    WebKitBackForwardListItem* shown = history ? webkit_back_forward_list_get_current_item(history) : nullptr;
    if (const gchar* at = shown ? webkit_back_forward_list_item_get_uri(shown) : nullptr; at && fits(at))
      failure.shown_url = at;
    recovery->m_events.load_failed(failure);
    // The engine's own error page never shows: the shell has shown its
    // page, or the current page stays.
    return TRUE;
  });
}

void WebViewRecovery::on_load_changed(WebKitWebView* widget, WebKitLoadEvent event, gpointer self) {
  guarded([&] {
    auto* recovery = static_cast<WebViewRecovery*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
      const gchar* uri = webkit_web_view_get_uri(widget);
      recovery->m_events.load_committed(uri ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
      // WebKit sends this after a failed load too, so it marks the end of a load and not its
      // success.
      recovery->m_events.load_finished();
    }
  });
}

void WebViewRecovery::on_responsive(GObject* view, GParamSpec*, gpointer self) {
  guarded([&] {
    // A notify signal carries no value, so the property is read back from the view.
    static_cast<WebViewRecovery*>(self)->m_events.responsiveness_changed(
        webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view)));
  });
}

void WebViewRecovery::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
  guarded([&] { static_cast<WebViewRecovery*>(self)->m_events.network_changed(available); });
}

void WebViewRecovery::show_dialog(const UnresponsiveDialog& text, std::function<void(UnresponsiveChoice)> choice) {
  if (!m_view) return;
  // Drops the earlier question's callback uncalled.
  close_dialog();
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(m_view));
  // For a widget outside any window, GTK returns the topmost ancestor, which need not be a window.
  GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", text.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.wait.c_str(), kResponseWait);
  gtk_dialog_add_button(GTK_DIALOG(dialog), text.reload.c_str(), kResponseReload);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kResponseWait);
  m_dialog = dialog;
  m_choice = std::move(choice);
  g_signal_connect(dialog, "response", G_CALLBACK(&WebViewRecovery::on_dialog_response), this);
  // The window going away takes its dialog along.
  g_signal_connect(dialog, "destroy", G_CALLBACK(&WebViewRecovery::on_dialog_destroy), this);
  gtk_widget_show(dialog);
}

void WebViewRecovery::close_dialog() {
  if (!m_dialog) return;
  // Cleared before the destroy call, which runs on_dialog_destroy() synchronously; that handler
  // then finds no match and returns.
  GtkWidget* dialog = std::exchange(m_dialog, nullptr);
  m_choice = nullptr;
  gtk_widget_destroy(dialog);
}

void WebViewRecovery::on_dialog_response(GtkDialog* dialog, gint response, gpointer self) {
  guarded([&] {
    auto* recovery = static_cast<WebViewRecovery*>(self);
    if (recovery->m_dialog != GTK_WIDGET(dialog)) return;
    // Taken out first because close_dialog() empties m_choice. The answer runs last, with the
    // dialog gone, so it may itself call show_dialog().
    auto answer = std::move(recovery->m_choice);
    recovery->close_dialog();
    // Closing the dialog (Escape, its close button) waits.
    if (answer) answer(response == kResponseReload ? UnresponsiveChoice::Reload : UnresponsiveChoice::Wait);
  });
}

void WebViewRecovery::on_dialog_destroy(GtkWidget* dialog, gpointer self) {
  auto* recovery = static_cast<WebViewRecovery*>(self);
  // Still equal only when GTK destroyed the dialog itself, for instance along with its parent
  // window; the question then ends unanswered.
  if (recovery->m_dialog != dialog) return;
  recovery->m_dialog = nullptr;
  recovery->m_choice = nullptr;
}

}  // namespace kelmora::platform::gtk
