#pragma once
// The find bar: a small bar at the bottom of a window that searches its web
// view with the engine's own find as the person types. Enter and F3 go to the
// next match, Shift+Enter and Shift+F3 to the previous, Escape closes it and
// gives the page the focus back. Its texts come from the shell. Internal to
// the GTK backend; main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "platform/platform.hpp"

namespace kelmora::platform::gtk {

class GtkFindBar {
 public:
  // Packed at the end of `box`, below the web view; hidden until opened.
  GtkFindBar(GtkBox* box, WebKitWebView* view, const WebViewEvents& events);
  ~GtkFindBar();
  GtkFindBar(const GtkFindBar&) = delete;
  GtkFindBar& operator=(const GtkFindBar&) = delete;

  // Whether `event` is one of the bar's keys (Ctrl+F, Ctrl+G, F3 and their
  // Shift forms).
  static bool is_find_key(const GdkEventKey* event);

  // Shows the bar with the focus in its field, its text selected.
  void open();
  void close();
  void next();
  void previous();
  bool is_open() const;

  // Ctrl+F, Ctrl+G, Shift+Ctrl+G, F3 and Shift+F3 the page left unhandled.
  // True when the key was one of them.
  bool key_unhandled_by_page(const GdkEventKey* event);

 private:
  static void on_changed(GtkSearchEntry*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_counted(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);
  void search();
  void show_count(std::optional<unsigned> count);

  WebKitWebView* m_view;  // weak: the bar goes with its web view
  const WebViewEvents& m_events;
  WebKitFindController* m_finder;  // the web view's own
  GtkWidget* m_bar = nullptr;      // owned by the box
  GtkWidget* m_entry = nullptr;
  GtkWidget* m_count = nullptr;
};

}  // namespace kelmora::platform::gtk
