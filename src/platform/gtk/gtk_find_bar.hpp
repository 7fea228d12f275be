#pragma once
// The find bar: a small bar at the bottom of a window that searches its web
// view with the engine's own find. Its keys, search options, the bound of the
// count and the pause in typing after which a search starts come from the
// shell (FindBarSettings), and so do its texts. The engine marks every match
// it counts, and the shell's marks script marks them again in colours that
// read on any page; the current one (the page's selection) is shown in a
// colour of the bar's own while the bar is open. Internal to the GTK backend; main
// thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_keys.hpp"
#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

class GtkFindBar {
 public:
  // Packed at the end of `box`, below the web view; hidden until opened.
  GtkFindBar(GtkBox* box, WebKitWebView* view, const WebViewEvents& events, const FindBarSettings& settings);
  ~GtkFindBar();
  GtkFindBar(const GtkFindBar&) = delete;
  GtkFindBar& operator=(const GtkFindBar&) = delete;

  // Shows the bar with the focus in its field and the field's text selected,
  // so that typing replaces it.
  void open();
  void close();
  void next();
  void previous();
  bool is_open() const;

  // A key the page left unhandled: the open, next and previous keys. True
  // when the key was one of them.
  bool key_unhandled_by_page(const GdkEventKey* event);

 private:
  // What a result of the engine answers: each search, next and previous
  // brings exactly one found-text or failed-to-find-text, in order.
  struct Asked {
    bool search = false;      // a new search (its result carries the count)
    unsigned generation = 0;  // of the text it searched
  };
  static void on_changed(GtkEditable*, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_found(WebKitFindController*, guint count, gpointer self);
  static void on_failed(WebKitFindController*, gpointer self);
  static gboolean on_pause(gpointer self);
  void text_changed();
  void search_now();
  void step(bool forward);
  void stop_pause_timer();
  void result(std::optional<unsigned> count);
  void show_count(std::optional<unsigned> count);
  void mark_current_match(bool shown);
  // Runs the core's script that marks the matches of `text` legibly (an
  // empty text takes its marks away).
  void mark_matches(const char* text);
  // Sets the field to what the history answers for undo (or redo).
  void undo(bool redo);

  WebKitWebView* m_view;  // weak: the bar goes with its web view
  const WebViewEvents& m_events;
  WebKitFindController* m_finder;  // the web view's own
  guint32 m_options = 0;
  unsigned m_max_match_count = 0;
  unsigned m_pause_ms = 0;
  KeySet m_open, m_next, m_previous, m_next_in_field, m_previous_in_field, m_close_in_field;
  KeySet m_undo_in_field, m_redo_in_field;
  // The field's undo history, the core's; null: none.
  std::unique_ptr<FieldHistory> m_history;
  bool m_restoring = false;  // the field is being set to an answer of the history
  GOwned<WebKitUserStyleSheet, &webkit_user_style_sheet_unref> m_current_match_style;
  bool m_style_added = false;
  std::string m_marks_script;
  bool m_case_sensitive = false;
  GtkWidget* m_bar = nullptr;  // owned by the box
  GtkWidget* m_entry = nullptr;
  GtkWidget* m_count = nullptr;
  guint m_pause_timer = 0;    // a search waits for typing to pause
  unsigned m_generation = 0;  // counts the texts searched for
  std::deque<Asked> m_asked;  // what the engine has still to answer
};

}  // namespace kelmora::platform::gtk
