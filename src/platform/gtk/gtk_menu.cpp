#include "platform/gtk/gtk_menu.hpp"

#include <algorithm>
#include <memory>

#include "platform/gtk/gtk_about.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

// What a window's menu is made of; kept on the GtkWindow under this key.
constexpr const char* kWindowMenuKey = "kelmora-window-menu";

struct KeyCombo {
  guint keyval = 0;
  GdkModifierType modifiers = static_cast<GdkModifierType>(0);
  bool operator==(const KeyCombo&) const = default;
};

struct WindowMenu {
  GtkWindow* window = nullptr;
  GtkWidget* bar = nullptr;          // owned by the content box
  GObjectPtr<GtkAccelGroup> accels;  // our reference; the window holds another
  gulong key_handler = 0;
  std::vector<KeyCombo> page_first_keys;
  GtkWidget* about = nullptr;  // weak: the open About dialog, if any

  ~WindowMenu() {
    if (about) g_object_remove_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
  }

  // Takes the menu out of a window that lives on (a new menu replaces it).
  void detach() {
    if (key_handler) g_signal_handler_disconnect(window, key_handler);
    key_handler = 0;
    if (accels) gtk_window_remove_accel_group(window, accels.get());
    if (bar) gtk_widget_destroy(bar);
    bar = nullptr;
  }
};

// What one menu item does when activated.
struct ItemBinding {
  GtkBackend* backend = nullptr;
  WindowId window = 0;  // the window whose menu bar holds the item
  MenuItem item;
};

// Stored titles mark a mnemonic with a single "&" and a literal "&" with
// "&&"; GTK marks the mnemonic with "_", so a literal "_" is doubled.
std::string gtk_label(std::string_view stored) {
  std::string label;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const char c = stored[i];
    if (c == '&') {
      if (i + 1 < stored.size() && stored[i + 1] == '&') {
        label += '&';
        ++i;
      } else if (i + 1 < stored.size()) {
        label += '_';
      }
    } else if (c == '_') {
      label += "__";
    } else {
      label += c;
    }
  }
  return label;
}

// A menu bar title as GTK shows it, with `mnemonic` (if any) underlined at
// its first place in the title, in either case. A title that marks its own
// mnemonic keeps it.
std::string gtk_title(std::string_view stored, char mnemonic) {
  std::string label = gtk_label(stored);
  if (mnemonic == 0) return label;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      if (i + 1 < label.size() && label[i + 1] == '_') {
        ++i;  // a literal "_"
        continue;
      }
      return label;  // the title's own mnemonic
    }
  }
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      ++i;
    } else if (lower(label[i]) == lower(mnemonic)) {
      label.insert(i, 1, '_');
      break;
    }
  }
  return label;
}

// The key an item is bound to on Linux. Command becomes Ctrl and Option Alt.
Expected<std::optional<KeyCombo>> key_combo(const MenuItem& item) {
  if (!item.accelerator) return std::optional<KeyCombo>();
  const Accelerator& a = *item.accelerator;
  const guint keyval = gdk_keyval_from_name(a.key.c_str());
  if (a.key.empty() || keyval == GDK_KEY_VoidSymbol || keyval == 0)
    return Error("Menu", "the menu item \"" + item.title + "\" has an unknown key \"" + a.key + "\"");
  int modifiers = 0;
  if (a.command || a.control) modifiers |= GDK_CONTROL_MASK;
  if (a.option) modifiers |= GDK_MOD1_MASK;
  if (a.shift) modifiers |= GDK_SHIFT_MASK;
  return std::optional<KeyCombo>(KeyCombo{gdk_keyval_to_lower(keyval), static_cast<GdkModifierType>(modifiers)});
}

// A keyed item may act while its menu bar is hidden (the window is full
// screen): GTK would otherwise refuse the accelerators of items that are not
// shown, and F11 could not leave full screen. Whether the item can be chosen
// is all that counts.
gboolean on_can_activate_accel(GtkWidget* widget, guint, gpointer) { return gtk_widget_is_sensitive(widget); }

EditCommand edit_command(StandardAction action) {
  switch (action) {
    case StandardAction::Undo: return EditCommand::Undo;
    case StandardAction::Redo: return EditCommand::Redo;
    case StandardAction::Cut: return EditCommand::Cut;
    case StandardAction::Copy: return EditCommand::Copy;
    case StandardAction::Paste: return EditCommand::Paste;
    default: return EditCommand::SelectAll;
  }
}

WindowMenu* window_menu(GtkWindow* window) {
  return static_cast<WindowMenu*>(g_object_get_data(G_OBJECT(window), kWindowMenuKey));
}

// An editing item acts on the focused text field (the find bar's, a
// question's) where there is one. GTK 3's fields keep no undo history.
bool edit_field(GtkWindow* window, StandardAction action) {
  GtkWidget* focus = gtk_window_get_focus(window);
  if (!focus || !GTK_IS_EDITABLE(focus)) return false;
  GtkEditable* field = GTK_EDITABLE(focus);
  switch (action) {
    case StandardAction::Cut: gtk_editable_cut_clipboard(field); break;
    case StandardAction::Copy: gtk_editable_copy_clipboard(field); break;
    case StandardAction::Paste: gtk_editable_paste_clipboard(field); break;
    case StandardAction::SelectAll: gtk_editable_select_region(field, 0, -1); break;
    default: break;
  }
  return true;
}

// The web view the editing items work on: the focused one, or else the web
// view of the window when nothing in it has the focus.
GtkNativeWebView* editing_target(GtkBackend& backend, GtkNativeWindow& window) {
  if (GtkWidget* focus = gtk_window_get_focus(window.widget())) {
    return WEBKIT_IS_WEB_VIEW(focus) ? backend.webview_for_widget(WEBKIT_WEB_VIEW(focus)) : nullptr;
  }
  GtkNativeWebView* found = nullptr;
  if (GtkBox* box = window.content_box()) {
    const GListPtr children(gtk_container_get_children(GTK_CONTAINER(box)));
    for (GList* l = children.get(); l && !found; l = l->next)
      if (WEBKIT_IS_WEB_VIEW(l->data)) found = backend.webview_for_widget(WEBKIT_WEB_VIEW(l->data));
  }
  return found;
}

// The standard About dialog, modal to the window. It shows what the
// metadata holds; GTK's panel has no place for a short version or credits.
void show_about(GtkBackend& backend, GtkNativeWindow& window, const std::optional<AboutMetadata>& about) {
  WindowMenu* state = window_menu(window.widget());
  if (state && state->about) {
    gtk_window_present(GTK_WINDOW(state->about));
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* panel = GTK_ABOUT_DIALOG(dialog);
  if (about) {
    if (about->name) gtk_about_dialog_set_program_name(panel, about->name->c_str());
    if (about->version) gtk_about_dialog_set_version(panel, about->version->c_str());
    if (about->copyright) gtk_about_dialog_set_copyright(panel, about->copyright->c_str());
    if (about->comments) gtk_about_dialog_set_comments(panel, about->comments->c_str());
    if (about->license) gtk_about_dialog_set_license(panel, about->license->c_str());
    if (about->website) gtk_about_dialog_set_website(panel, about->website->c_str());
    if (about->website_label) gtk_about_dialog_set_website_label(panel, about->website_label->c_str());
    if (!about->authors.empty()) {
      std::vector<const gchar*> authors;
      for (const std::string& author : about->authors) authors.push_back(author.c_str());
      authors.push_back(nullptr);
      gtk_about_dialog_set_authors(panel, authors.data());
    }
  }
  set_about_logo(panel, window.widget(), backend.about_logo());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), window.widget());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  if (state) {
    state->about = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&state->about));
  }
  gtk_widget_show(dialog);
}

void perform(GtkBackend& backend, WindowId owner_id, const MenuItem& item) {
  if (!item.action) {
    // An item of the program's own: the run loop hears of it.
    if (AppEvents* events = backend.app_events()) events->menu_activated(item.id);
    return;
  }
  GtkNativeWindow* owner = backend.window_by_id(owner_id);
  if (!owner || !owner->alive()) return;
  // Window items act on the active window; the menu bar used belongs to it,
  // unless the window manager has not told GTK yet.
  GtkNativeWindow* target = backend.active_window();
  if (!target) target = owner;
  std::vector<GtkNativeWindow*> targets{target};
  if (item.reach == ItemReach::EveryWindow) {
    targets.clear();
    for (GtkNativeWindow* window : backend.windows())
      if (window->alive()) targets.push_back(window);
  }
  const StandardAction work = item.work.value_or(*item.action);
  switch (work) {
    case StandardAction::About: show_about(backend, *owner, item.about); break;
    case StandardAction::Quit: backend.quit_chosen(); break;
    case StandardAction::CloseWindow:
      for (GtkNativeWindow* window : targets) window->request_close();
      break;
    case StandardAction::Minimize:
      for (GtkNativeWindow* window : targets) window->minimize();
      break;
    case StandardAction::Zoom:
      for (GtkNativeWindow* window : targets) window->toggle_maximize();
      break;
    case StandardAction::ToggleFullScreen:
      for (GtkNativeWindow* window : targets) window->toggle_fullscreen();
      break;
    case StandardAction::Undo:
    case StandardAction::Redo:
    case StandardAction::Cut:
    case StandardAction::Copy:
    case StandardAction::Paste:
    case StandardAction::SelectAll:
      if (edit_field(target->widget(), work)) break;
      if (GtkNativeWebView* view = editing_target(backend, *target)) view->edit(edit_command(work));
      break;
    case StandardAction::Hide:  // this desktop has no call for these
    case StandardAction::Services:
    case StandardAction::HideOthers:
    case StandardAction::Separator: break;
  }
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  guarded([&] {
    // Copied: closing the window destroys the item, and its binding, while
    // the action runs.
    const ItemBinding binding = *static_cast<ItemBinding*>(data);
    perform(*binding.backend, binding.window, binding.item);
  });
}

// A page-first key (every key but Quit, Close Window and Toggle Full
// Screen) goes to the focused widget before the accelerators. In a web view
// the page sees the key and may handle it itself, and for an editing key the
// engine otherwise runs its own editing command; a text field (the find
// bar's, a question's) pastes, copies, cuts and selects with its own
// bindings. A key the focused widget leaves unhandled comes back to the
// window, where the accelerator then acts. Either way the command runs at
// most once.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  return guarded([&]() -> gboolean {
    auto* state = static_cast<WindowMenu*>(data);
    const KeyCombo pressed{gdk_keyval_to_lower(event->keyval),
                           static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask())};
    if (std::find(state->page_first_keys.begin(), state->page_first_keys.end(), pressed) ==
        state->page_first_keys.end())
      return FALSE;
    if (!gtk_window_get_focus(GTK_WINDOW(widget))) return FALSE;
    return gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
  });
}

GtkWidget* make_item(GtkBackend& backend, GtkNativeWindow& window, WindowMenu& state, const MenuItem& item,
                     std::vector<KeyCombo>& bound) {
  if (item.action == StandardAction::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(gtk_label(item.title).c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // Checked when the menu was installed.
  if (auto combo = key_combo(item); combo && *combo) {
    const KeyCombo key = **combo;
    if (std::find(bound.begin(), bound.end(), key) == bound.end()) {
      gtk_widget_add_accelerator(widget, "activate", state.accels.get(), key.keyval, key.modifiers, GTK_ACCEL_VISIBLE);
      g_signal_connect(widget, "can-activate-accel", G_CALLBACK(&on_can_activate_accel), nullptr);
      bound.push_back(key);
      if (item.key_precedence == KeyPrecedence::PageFirst) state.page_first_keys.push_back(key);
    } else if (auto* label = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget)))) {
      // The same item twice (Close Window): one binding, both show the key.
      gtk_accel_label_set_accel(label, key.keyval, key.modifiers);
    }
  }
  if (item.action == StandardAction::Services) {
    // An empty submenu, as the system would fill; nothing fills it here.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), gtk_menu_new());
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(&on_item_activate),
                        to_user_data(std::make_unique<ItemBinding>(ItemBinding{&backend, window.id(), item})),
                        &destroy_closure_data<ItemBinding>, static_cast<GConnectFlags>(0));
  return widget;
}

}  // namespace

Expected<void> check_menu_keys(const MenuBar& menu) {
  for (const Submenu& submenu : menu.submenus)
    for (const MenuItem& item : submenu.items)
      if (auto combo = key_combo(item); !combo) return combo.error();
  return {};
}

void attach_menu_bar(GtkBackend& backend, GtkNativeWindow& window, const MenuBar& menu) {
  if (!window.alive() || !window.content_box()) return;
  GtkWindow* widget = window.widget();
  if (WindowMenu* old = window_menu(widget)) old->detach();

  auto state = std::make_unique<WindowMenu>();
  state->window = widget;
  state->accels = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
  gtk_window_add_accel_group(widget, state->accels.get());

  std::vector<KeyCombo> bound;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(gtk_title(submenu.title, submenu.mnemonic).c_str());
    gtk_widget_set_sensitive(top, submenu.enabled);
    GtkWidget* items = gtk_menu_new();
    for (const MenuItem& item : submenu.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(items), make_item(backend, window, *state, item, bound));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(window.content_box(), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(window.content_box(), bar, 0);
  gtk_widget_show_all(bar);
  state->bar = bar;
  window.set_menu_bar(bar);

  // Connected before GTK's own key handling of the window, which runs the
  // accelerators first.
  state->key_handler = g_signal_connect(widget, "key-press-event", G_CALLBACK(&on_key_press), state.get());
  g_object_set_data_full(G_OBJECT(widget), kWindowMenuKey, to_user_data(std::move(state)),
                         &destroy_user_data<WindowMenu>);
}

}  // namespace kelmora::platform::gtk
