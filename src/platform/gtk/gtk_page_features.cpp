/*
 * Settles the spell-checking languages of a web context and trims the engine's context menus to
 * the items a caller wants to keep. Menu items are first translated into ContextMenuItem kinds, so
 * the caller's decision sees no engine type, and its answers are matched back to the items by
 * position. No state is kept between calls.
 */
#include "platform/gtk/gtk_page_features.hpp"

#include <algorithm>
#include <string_view>

#include "platform/gtk/guarded.hpp"

namespace kelmora::platform::gtk {
namespace {

ContextMenuItem item_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return ContextMenuItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return ContextMenuItem::OpenInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return ContextMenuItem::Download;
    default: return ContextMenuItem::Other;
  }
}

}  // namespace

std::vector<std::string> spelling_languages(const char* const* language_names) {
  std::vector<std::string> out;
  for (const char* const* name = language_names; name && *name; ++name) {
    const std::string_view text = *name;
    if (text.empty() || text == "C" || text == "POSIX") continue;
    // Dropping these loses no language, since GLib lists the plain forms too: de_AT.UTF-8 comes
    // with de_AT, de.UTF-8 and de, which leaves de_AT and de.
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
  // Borrows the strings of `languages`, which has to stay unchanged until the engine call below;
  // the null after the loop ends the array.
  for (const auto& language : languages) list.push_back(language.c_str());
  list.push_back(nullptr);
  // Languages without an installed dictionary are left out by the engine.
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

bool keep_context_menu_items(WebKitContextMenu* menu, const ContextMenuDecision& decide) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuItem> described;
  // Collected before anything is removed: removal changes the list being walked, and `decide` gets
  // the whole menu at once.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
    described.push_back(item_of(items.back()));
  }
  const std::vector<bool> keep = decide(described);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An answer list shorter than the menu removes the rest: {true, false} for three items keeps
    // only the first.
    if (i < keep.size() && keep[i]) {
      if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(items[i]))
        keep_context_menu_items(submenu, decide);
    } else {
      webkit_context_menu_remove(menu, items[i]);
    }
  }
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace kelmora::platform::gtk
