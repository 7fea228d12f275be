#pragma once
// What keeps a web view usable when its page cannot be shown: its loads
// (commits, finishes, failures), the web process's responsiveness, the
// network's state and the question asked when a page hangs, translated into
// the seam's events. The decisions are the core's. Main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

// The seam's reason for the engine's.
TerminationReason termination_reason(WebKitWebProcessTerminationReason reason);

class WebViewRecovery {
 public:
  // Connects to `view` and to the network monitor; reports the network's
  // state at once.
  WebViewRecovery(WebKitWebView* view, WebViewEvents& events);
  ~WebViewRecovery();
  WebViewRecovery(const WebViewRecovery&) = delete;
  WebViewRecovery& operator=(const WebViewRecovery&) = delete;

  // A question of the view's window, replacing any open one. `choice` is
  // called at most once, when the person answers; closing the dialog waits.
  void show_dialog(const UnresponsiveDialog& text, std::function<void(UnresponsiveChoice)> choice);
  // Takes the open question away without an answer.
  void close_dialog();

 private:
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_responsive(GObject* view, GParamSpec*, gpointer self);
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
  static void on_dialog_response(GtkDialog* dialog, gint response, gpointer self);
  static void on_dialog_destroy(GtkWidget* dialog, gpointer self);

  WebKitWebView* m_view;  // outlives this object (the web view disconnects it first)
  WebViewEvents& m_events;
  gulong m_network_handler = 0;
  GtkWidget* m_dialog = nullptr;
  std::function<void(UnresponsiveChoice)> m_choice;
};

}  // namespace kelmora::platform::gtk
