#include "platform/gtk/gtk_find_bar.hpp"

#include <string>

#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

// The current match is the page's selection, which the engine paints in a
// pale grey while the focus is in the bar. While the bar is open it is
// painted orange with black text instead, apart from the yellow of the other
// matches and readable on light and dark pages alike. The sheet goes in at
// the author's level with !important: at the person's level this engine
// paints neither its text colour nor that of ::highlight() (the marks then
// keep the page's light text on a dark page).
constexpr const char* kCurrentMatchCss =
    "::selection { background-color: #ff9632 !important; color: #000 !important; }";

GtkWidget* icon_button(const char* icon, const std::string& name) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, name.c_str());
  gtk_widget_set_can_focus(button, FALSE);
  // Screen readers would otherwise read the icon's name ("Up", "Down").
  atk_object_set_name(gtk_widget_get_accessible(button), name.c_str());
  return button;
}

// The script world of the shell's own scripts: the page cannot see them or
// change the built-ins they use.
constexpr const char* kShellWorld = "kelmora-shell";

std::string style_while_open(const FindBarSettings& settings) {
  return std::string(kCurrentMatchCss) + "\n" + settings.marks_style;
}

guint32 find_options(const FindBarSettings& settings) {
  guint32 options = 0;
  if (!settings.case_sensitive) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (settings.wrap_around) options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  return options;
}

}  // namespace

GtkFindBar::GtkFindBar(GtkBox* box, WebKitWebView* view, const WebViewEvents& events, const FindBarSettings& settings)
    : m_view(view),
      m_events(events),
      m_finder(webkit_web_view_get_find_controller(view)),
      m_options(find_options(settings)),
      m_max_match_count(settings.max_match_count),
      m_pause_ms(settings.typing_pause_ms),
      m_open(settings.open),
      m_next(settings.next),
      m_previous(settings.previous),
      m_next_in_field(settings.next_in_field),
      m_previous_in_field(settings.previous_in_field),
      m_close_in_field(settings.close_in_field),
      m_undo_in_field(settings.undo_in_field),
      m_redo_in_field(settings.redo_in_field),
      m_history(events.find_field_history()),
      m_current_match_style(webkit_user_style_sheet_new(style_while_open(settings).c_str(),
                                                        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                        WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr)),
      m_marks_script(settings.marks_script),
      m_case_sensitive(settings.case_sensitive) {
  const FindBarTexts texts = m_events.find_bar_texts();
  m_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(m_bar, "kelmora-find-bar");
  g_object_set(m_bar, "margin", 4, nullptr);
  m_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), texts.placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 28);
  atk_object_set_name(gtk_widget_get_accessible(m_entry), texts.placeholder.c_str());
  m_count = gtk_label_new("");
  gtk_style_context_add_class(gtk_widget_get_style_context(m_count), "dim-label");
  GtkWidget* previous = icon_button("go-up-symbolic", texts.previous);
  GtkWidget* next = icon_button("go-down-symbolic", texts.next);
  GtkWidget* close = icon_button("window-close-symbolic", texts.close);
  gtk_box_pack_start(GTK_BOX(m_bar), m_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_bar), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_bar), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(m_bar), m_count, FALSE, FALSE, 6);
  gtk_box_pack_end(GTK_BOX(m_bar), close, FALSE, FALSE, 0);
  // Below the web view: the first of the widgets packed at the box's end.
  gtk_box_pack_end(box, m_bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(box, m_bar, 0);

  // "changed" rather than the search entry's own delayed "search-changed":
  // the pause before a search is the shell's to choose.
  g_signal_connect(m_entry, "changed", G_CALLBACK(&GtkFindBar::on_changed), this);
  g_signal_connect(m_entry, "key-press-event", G_CALLBACK(&GtkFindBar::on_key), this);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->previous(); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->next(); }), this);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->close(); }), this);
  g_signal_connect(m_finder, "found-text", G_CALLBACK(&GtkFindBar::on_found), this);
  g_signal_connect(m_finder, "failed-to-find-text", G_CALLBACK(&GtkFindBar::on_failed), this);
  // The window may take the bar with it before the web view goes.
  g_signal_connect(m_bar, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* bar = static_cast<GtkFindBar*>(self);
                     bar->stop_pause_timer();
                     bar->m_bar = bar->m_entry = bar->m_count = nullptr;
                   }),
                   this);
  gtk_widget_show_all(m_bar);
  gtk_widget_hide(m_bar);
}

GtkFindBar::~GtkFindBar() {
  stop_pause_timer();
  if (m_finder) g_signal_handlers_disconnect_by_data(m_finder, this);
  if (m_bar) {
    g_signal_handlers_disconnect_by_data(m_bar, this);
    g_signal_handlers_disconnect_by_data(m_entry, this);
  }
  mark_current_match(false);
}

bool GtkFindBar::is_open() const { return m_bar && gtk_widget_get_visible(m_bar); }

void GtkFindBar::open() {
  if (!m_bar) return;
  gtk_widget_show(m_bar);
  mark_current_match(true);
  gtk_widget_grab_focus(m_entry);
  // Typing replaces the last search rather than adding to it, however the
  // focus came here.
  gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
  if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0) search_now();
}

void GtkFindBar::close() {
  if (!m_bar) return;
  stop_pause_timer();
  webkit_find_controller_search_finish(m_finder);
  mark_matches("");
  mark_current_match(false);
  gtk_widget_hide(m_bar);
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void GtkFindBar::next() { step(true); }

void GtkFindBar::previous() { step(false); }

void GtkFindBar::step(bool forward) {
  if (!m_entry || gtk_entry_get_text_length(GTK_ENTRY(m_entry)) == 0) return;
  // Text typed but not searched for yet: search for it now.
  if (m_pause_timer) {
    search_now();
    return;
  }
  if (forward) {
    webkit_find_controller_search_next(m_finder);
  } else {
    webkit_find_controller_search_previous(m_finder);
  }
  m_asked.push_back({false, m_generation});
}

void GtkFindBar::stop_pause_timer() {
  if (m_pause_timer) g_source_remove(m_pause_timer);
  m_pause_timer = 0;
}

void GtkFindBar::text_changed() {
  if (!m_entry) return;
  if (m_history && !m_restoring) m_history->changed(gtk_entry_get_text(GTK_ENTRY(m_entry)));
  stop_pause_timer();
  // Whatever the engine still answers is about an older text.
  ++m_generation;
  if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) == 0) {
    webkit_find_controller_search_finish(m_finder);
    mark_matches("");
    show_count(std::nullopt);
    return;
  }
  m_pause_timer = g_timeout_add(m_pause_ms, &GtkFindBar::on_pause, this);
}

gboolean GtkFindBar::on_pause(gpointer self) {
  guarded([&] {
    auto* bar = static_cast<GtkFindBar*>(self);
    bar->m_pause_timer = 0;
    bar->search_now();
  });
  return G_SOURCE_REMOVE;
}

// One search both marks the matches and counts them, up to the bound: a
// separate count would cost as much again and take the marks away.
void GtkFindBar::search_now() {
  stop_pause_timer();
  if (!m_entry) return;
  const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
  if (!text || !*text) return;
  ++m_generation;
  webkit_find_controller_search(m_finder, text, m_options, m_max_match_count);
  m_asked.push_back({true, m_generation});
  mark_matches(text);
}

void GtkFindBar::mark_matches(const char* text) {
  if (!m_view || m_marks_script.empty()) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", text);
  // Numbers: the engine takes no booleans as arguments.
  g_variant_dict_insert(&arguments, "caseSensitive", "i", m_case_sensitive ? 1 : 0);
  g_variant_dict_insert(&arguments, "max", "d", static_cast<double>(m_max_match_count));
  // Nothing waits for it: the marks are there once it has run, and a later
  // call replaces them.
  webkit_web_view_call_async_javascript_function(m_view, m_marks_script.c_str(), -1, g_variant_dict_end(&arguments),
                                                 kShellWorld, nullptr, nullptr, nullptr, nullptr);
}

void GtkFindBar::result(std::optional<unsigned> count) {
  if (m_asked.empty()) return;
  const Asked asked = m_asked.front();
  m_asked.pop_front();
  // Only the newest text's search says how many matches there are.
  if (asked.search && asked.generation == m_generation && !m_pause_timer) show_count(count ? *count : 0u);
}

void GtkFindBar::show_count(std::optional<unsigned> count) {
  if (m_count) gtk_label_set_text(GTK_LABEL(m_count), m_events.find_matches_text(count).c_str());
}

void GtkFindBar::mark_current_match(bool shown) {
  if (shown == m_style_added || !m_view || !m_current_match_style) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
  if (!content) return;
  if (shown) {
    webkit_user_content_manager_add_style_sheet(content, m_current_match_style.get());
  } else {
    webkit_user_content_manager_remove_style_sheet(content, m_current_match_style.get());
  }
  m_style_added = shown;
}

void GtkFindBar::undo(bool redo) {
  if (!m_entry || !m_history) return;
  const auto state = redo ? m_history->redo() : m_history->undo();
  if (!state) return;
  // The field's own changes while it is set are the history's answer, not
  // the person's; the search follows them as it follows typing.
  m_restoring = true;
  gtk_entry_set_text(GTK_ENTRY(m_entry), state->text.c_str());
  m_restoring = false;
  gtk_editable_set_position(GTK_EDITABLE(m_entry), static_cast<gint>(state->cursor));
}

void GtkFindBar::on_changed(GtkEditable*, gpointer self) {
  guarded([&] { static_cast<GtkFindBar*>(self)->text_changed(); });
}

void GtkFindBar::on_found(WebKitFindController*, guint count, gpointer self) {
  guarded([&] { static_cast<GtkFindBar*>(self)->result(count); });
}

void GtkFindBar::on_failed(WebKitFindController*, gpointer self) {
  guarded([&] { static_cast<GtkFindBar*>(self)->result(std::nullopt); });
}

gboolean GtkFindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* bar = static_cast<GtkFindBar*>(self);
    if (bar->m_close_in_field.contains(event)) {
      bar->close();
    } else if (bar->m_next_in_field.contains(event)) {
      bar->next();
    } else if (bar->m_previous_in_field.contains(event)) {
      bar->previous();
    } else if (bar->m_open.contains(event)) {
      bar->open();
    } else if (bar->m_undo_in_field.contains(event)) {
      bar->undo(false);
    } else if (bar->m_redo_in_field.contains(event)) {
      bar->undo(true);
    } else {
      return FALSE;
    }
    return TRUE;
  });
}

bool GtkFindBar::key_unhandled_by_page(const GdkEventKey* event) {
  if (m_open.contains(event)) {
    open();
  } else if (m_next.contains(event)) {
    if (!is_open()) open();
    next();
  } else if (m_previous.contains(event)) {
    if (!is_open()) open();
    previous();
  } else {
    return false;
  }
  return true;
}

}  // namespace kelmora::platform::gtk
