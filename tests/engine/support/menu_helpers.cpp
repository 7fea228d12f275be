/*
 * Reads the GTK menu bar of a window into plain structs, keeps copies of run events, and drives
 * the keyboard and pointer through xdotool. Reading walks the live widget tree: the first bar
 * found gives the top-level items, and their submenus' children become entries, with one shared
 * routine filling in label, mnemonic and key. The widget pointers handed out are borrowed, so they
 * hold only as long as the menu itself. Event recording shares one vector between the log and a
 * command group that the application owns.
 */
#include "engine/support/menu_helpers.hpp"

#include <gtest/gtest.h>

#include "bridge/command_group.hpp"
#include "engine/support/harness.hpp"

// Last: the X11 headers define macros (None, Status, ...) that clash with
// names in the headers above.
#include <gdk/gdkx.h>

namespace kelmora::test {
namespace {

// Null is fine here: the type check fails for it and the result is empty. The list belongs to the
// caller and is freed, while the widgets in it stay owned by their container.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!GTK_IS_CONTAINER(container)) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = children; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(children);
  return out;
}

// Depth first, so bars come out in tree order. The walk does not go down into a bar once it is
// found.
void collect_bars(GtkWidget* widget, std::vector<GtkMenuBar*>& out) {
  if (GTK_IS_MENU_BAR(widget)) {
    out.push_back(GTK_MENU_BAR(widget));
    return;
  }
  for (GtkWidget* child : children_of(widget)) collect_bars(child, out);
}

// The text, mnemonic and key of a menu item's label.
void read_label(GtkMenuItem* item, ShownItem& shown) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  // An item without a label child, as a plain separator is, keeps the defaults of ShownItem.
  if (!GTK_IS_LABEL(child)) return;
  shown.text = gtk_label_get_text(GTK_LABEL(child));
  shown.mnemonic = gtk_label_get_mnemonic_keyval(GTK_LABEL(child));
  // The key bound to the item's activation in an accelerator group, else
  // the key its label was only told to show.
  guint key = 0;
  GdkModifierType modifiers{};
  GList* closures = gtk_widget_list_accel_closures(GTK_WIDGET(item));
  for (GList* l = closures; l && key == 0; l = l->next) {
    auto* closure = static_cast<GClosure*>(l->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (!group) continue;
    // Matches by closure identity, so the key found is the one that activates this very item. The
    // result points into the group and must not be freed.
    GtkAccelKey* found = gtk_accel_group_find(
        group, [](GtkAccelKey*, GClosure* c, gpointer wanted) -> gboolean { return c == wanted; }, closure);
    if (found) {
      key = found->accel_key;
      modifiers = found->accel_mods;
    }
  }
  g_list_free(closures);
  if (key == 0 && GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &modifiers);
  if (key != 0) {
    gchar* name = gtk_accelerator_name(key, modifiers);
    shown.accelerator = name;
    g_free(name);
  }
}

// Handles no command; it is registered just to be told of run events. Since the application owns
// it, it may outlive the log, and the shared vector stays valid whichever goes first.
class Recorder final : public bridge::CommandGroup {
 public:
  explicit Recorder(std::shared_ptr<std::vector<platform::RunEvent>> events) : m_events(std::move(events)) {}
  const std::string& name() const override { return m_name; }
  bool handle(bridge::CommandCall&) override { return false; }
  void on_run_event(const platform::RunEvent& event) override {
    platform::RunEvent copy = event;
    copy.prevent = nullptr;  // not valid after the call
    m_events->push_back(std::move(copy));
  }

 private:
  std::string m_name = "test-run-event-log";
  std::shared_ptr<std::vector<platform::RunEvent>> m_events;
};

}  // namespace

std::vector<GtkMenuBar*> menu_bars(GtkWindow* window) {
  std::vector<GtkMenuBar*> out;
  collect_bars(GTK_WIDGET(window), out);
  return out;
}

std::vector<ShownMenu> read_menu_bar(GtkWindow* window) {
  std::vector<ShownMenu> menus;
  auto bars = menu_bars(window);
  if (bars.empty()) return menus;
  for (GtkWidget* top : children_of(GTK_WIDGET(bars.front()))) {
    ShownMenu menu;
    menu.widget = GTK_MENU_ITEM(top);
    ShownItem title;
    read_label(menu.widget, title);
    menu.text = title.text;
    // A top item without a submenu passes null on and ends up with no entries.
    for (GtkWidget* entry : children_of(gtk_menu_item_get_submenu(menu.widget))) {
      ShownItem item;
      item.widget = GTK_MENU_ITEM(entry);
      item.separator = GTK_IS_SEPARATOR_MENU_ITEM(entry);
      read_label(item.widget, item);
      // Counts direct children, separators included: two items and a separator give 3, an empty
      // submenu gives 0, and no submenu leaves -1.
      if (GtkWidget* submenu = gtk_menu_item_get_submenu(item.widget))
        item.submenu_items = static_cast<int>(children_of(submenu).size());
      menu.items.push_back(std::move(item));
    }
    menus.push_back(std::move(menu));
  }
  return menus;
}

std::vector<GtkAboutDialog*> about_dialogs() {
  std::vector<GtkAboutDialog*> out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_ABOUT_DIALOG(l->data)) out.push_back(GTK_ABOUT_DIALOG(l->data));
  g_list_free(toplevels);
  return out;
}

RunEventLog::RunEventLog(app::Application& app) {
  // If registration fails, the test is marked failed but construction goes on, with a log that
  // stays empty.
  auto registered = app.register_group(std::make_unique<Recorder>(m_events));
  if (!registered) ADD_FAILURE() << registered.error().debug();
}

bool RunEventLog::has(platform::RunEvent::Kind kind, const std::string& detail) const {
  // An empty `detail` matches an event of that kind whatever its detail.
  for (const auto& event : *m_events)
    if (event.kind == kind && (detail.empty() || event.detail == detail)) return true;
  return false;
}

unsigned long x_window_id(GtkWindow* window) {
  // There is no GDK window before the widget is realized. The 0 returned then, or on a display
  // other than X11, is what press_keys refuses.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
}

bool press_keys(unsigned long xid, const std::string& keys) {
  if (xid == 0) return false;
  const std::string id = std::to_string(xid);
  // The --sync makes xdotool wait for the focus change before it types, or the keys could land in
  // another window. Success means xdotool exited with 0, not that the application has already
  // handled the key.
  auto [status, output] =
      run_command("xdotool windowfocus --sync " + id + " key --clearmodifiers " + keys + " 2>/dev/null");
  return status == 0;
}

bool click_widget(GtkWidget* widget) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(top);
  int x = 0, y = 0, origin_x = 0, origin_y = 0;
  // Worked through: an 80x20 widget has its middle at (40, 10); placed at (100, 30) in its
  // toplevel that becomes (140, 40), and with the window's origin at (500, 200) the click lands at
  // (640, 240).
  if (!window || !gtk_widget_translate_coordinates(widget, top, gtk_widget_get_allocated_width(widget) / 2,
                                                   gtk_widget_get_allocated_height(widget) / 2, &x, &y))
    return false;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  auto [status, output] = run_command("xdotool mousemove --sync " + std::to_string(origin_x + x) + " " +
                                      std::to_string(origin_y + y) + " click 1 2>/dev/null");
  return status == 0;
}

}  // namespace kelmora::test
