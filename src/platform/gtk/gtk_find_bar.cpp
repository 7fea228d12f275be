#include "platform/gtk/gtk_find_bar.hpp"

#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {
namespace {

constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* icon_button(const char* icon, const std::string& tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  gtk_widget_set_tooltip_text(button, tooltip.c_str());
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

enum class FindKey { None, Open, Next, Previous };

FindKey find_key(const GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_f && mods == GDK_CONTROL_MASK) return FindKey::Open;
  if (key == GDK_KEY_g && mods == GDK_CONTROL_MASK) return FindKey::Next;
  if (key == GDK_KEY_g && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return FindKey::Previous;
  if (key == GDK_KEY_F3 && mods == 0) return FindKey::Next;
  if (key == GDK_KEY_F3 && mods == GDK_SHIFT_MASK) return FindKey::Previous;
  return FindKey::None;
}

}  // namespace

GtkFindBar::GtkFindBar(GtkBox* box, WebKitWebView* view, const WebViewEvents& events)
    : m_view(view), m_events(events), m_finder(webkit_web_view_get_find_controller(view)) {
  const FindBarTexts texts = m_events.find_bar_texts();
  m_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(m_bar, "kelmora-find-bar");
  g_object_set(m_bar, "margin", 4, nullptr);
  m_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(m_entry), texts.placeholder.c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(m_entry), 28);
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

  g_signal_connect(m_entry, "search-changed", G_CALLBACK(&GtkFindBar::on_changed), this);
  g_signal_connect(m_entry, "key-press-event", G_CALLBACK(&GtkFindBar::on_key), this);
  g_signal_connect_swapped(previous, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->previous(); }), this);
  g_signal_connect_swapped(next, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->next(); }), this);
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(+[](GtkFindBar* bar) { bar->close(); }), this);
  g_signal_connect(m_finder, "counted-matches", G_CALLBACK(&GtkFindBar::on_counted), this);
  g_signal_connect(m_finder, "failed-to-find-text", G_CALLBACK(&GtkFindBar::on_failed), this);
  // The window may take the bar with it before the web view goes.
  g_signal_connect(m_bar, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* bar = static_cast<GtkFindBar*>(self);
                     bar->m_bar = bar->m_entry = bar->m_count = nullptr;
                   }),
                   this);
  gtk_widget_show_all(m_bar);
  gtk_widget_hide(m_bar);
}

GtkFindBar::~GtkFindBar() {
  if (m_finder) g_signal_handlers_disconnect_by_data(m_finder, this);
  if (m_bar) {
    g_signal_handlers_disconnect_by_data(m_bar, this);
    g_signal_handlers_disconnect_by_data(m_entry, this);
  }
}

bool GtkFindBar::is_open() const { return m_bar && gtk_widget_get_visible(m_bar); }

void GtkFindBar::open() {
  if (!m_bar) return;
  gtk_widget_show(m_bar);
  gtk_widget_grab_focus(m_entry);  // selects the text that is there
  if (gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0) search();
}

void GtkFindBar::close() {
  if (!m_bar) return;
  webkit_find_controller_search_finish(m_finder);
  gtk_widget_hide(m_bar);
  gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

void GtkFindBar::next() {
  if (m_entry && gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0) webkit_find_controller_search_next(m_finder);
}

void GtkFindBar::previous() {
  if (m_entry && gtk_entry_get_text_length(GTK_ENTRY(m_entry)) > 0) webkit_find_controller_search_previous(m_finder);
}

void GtkFindBar::search() {
  if (!m_entry) return;
  const char* text = gtk_entry_get_text(GTK_ENTRY(m_entry));
  if (!text || !*text) {
    webkit_find_controller_search_finish(m_finder);
    show_count(std::nullopt);
    return;
  }
  webkit_find_controller_search(m_finder, text, kFindOptions, G_MAXUINT);
  webkit_find_controller_count_matches(m_finder, text, kFindOptions, G_MAXUINT);
}

void GtkFindBar::show_count(std::optional<unsigned> count) {
  if (m_count) gtk_label_set_text(GTK_LABEL(m_count), m_events.find_matches_text(count).c_str());
}

void GtkFindBar::on_changed(GtkSearchEntry*, gpointer self) {
  guarded([&] { static_cast<GtkFindBar*>(self)->search(); });
}

void GtkFindBar::on_counted(WebKitFindController*, guint count, gpointer self) {
  guarded([&] { static_cast<GtkFindBar*>(self)->show_count(count); });
}

void GtkFindBar::on_failed(WebKitFindController*, gpointer self) {
  guarded([&] {
    auto* bar = static_cast<GtkFindBar*>(self);
    if (bar->m_entry && gtk_entry_get_text_length(GTK_ENTRY(bar->m_entry)) > 0) bar->show_count(0u);
  });
}

gboolean GtkFindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  return guarded([&]() -> gboolean {
    auto* bar = static_cast<GtkFindBar*>(self);
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    switch (event->keyval) {
      case GDK_KEY_Escape: bar->close(); return TRUE;
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        if (mods == GDK_SHIFT_MASK) {
          bar->previous();
        } else {
          bar->next();
        }
        return TRUE;
      default: break;
    }
    switch (find_key(event)) {
      case FindKey::Open: bar->open(); return TRUE;
      case FindKey::Next: bar->next(); return TRUE;
      case FindKey::Previous: bar->previous(); return TRUE;
      case FindKey::None: break;
    }
    return FALSE;
  });
}

bool GtkFindBar::key_unhandled_by_page(const GdkEventKey* event) {
  switch (find_key(event)) {
    case FindKey::Open: open(); return true;
    case FindKey::Next:
      if (!is_open()) open();
      next();
      return true;
    case FindKey::Previous:
      if (!is_open()) open();
      previous();
      return true;
    case FindKey::None: return false;
  }
  return false;
}

bool GtkFindBar::is_find_key(const GdkEventKey* event) { return find_key(event) != FindKey::None; }

}  // namespace kelmora::platform::gtk
