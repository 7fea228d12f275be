#include "platform/gtk/gtk_page_features.hpp"

#include <algorithm>
#include <string_view>

#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {
namespace {

// Items whose work is a new window or a download: both are refused here, so
// the items would do nothing.
bool is_dead(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
    default: return false;
  }
}

// Removes the dead items of `menu` and of its submenus, then the separators
// that no longer separate anything.
void prune(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  std::vector<WebKitContextMenuItem*> kept;
  for (auto* item : items) {
    if (is_dead(webkit_context_menu_item_get_stock_action(item))) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) prune(submenu);
    kept.push_back(item);
  }
  bool previous_was_separator = true;  // nothing above the first item
  for (auto* item : kept) {
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && previous_was_separator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previous_was_separator = separator;
  }
  if (GList* last = g_list_last(webkit_context_menu_get_items(menu));
      last && webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(last->data)))
    webkit_context_menu_remove(menu, WEBKIT_CONTEXT_MENU_ITEM(last->data));
}

}  // namespace

std::vector<std::string> spelling_languages(const char* const* language_names) {
  std::vector<std::string> out;
  for (const char* const* name = language_names; name && *name; ++name) {
    const std::string_view text = *name;
    if (text.empty() || text == "C" || text == "POSIX") continue;
    if (text.find_first_of(".@") != std::string_view::npos) continue;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  return out;
}

void enable_spell_checking(WebKitWebContext* context) {
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  const auto languages = spelling_languages(g_get_language_names());
  std::vector<const gchar*> list;
  list.reserve(languages.size() + 1);
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  // Languages without an installed dictionary are left out by the engine.
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

gboolean prune_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return guarded([&] {
    prune(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  });
}

}  // namespace kelmora::platform::gtk
