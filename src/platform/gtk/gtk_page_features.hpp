#pragma once
// What the engine offers a page beyond the defaults of WebKitGTK, and the
// items of its context menus. Internal to the GTK backend; main thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/web_view.hpp"

namespace kelmora::platform::gtk {

// The spell-checking languages for the user's language preference, as GLib
// lists it (g_get_language_names: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG,
// each with its less specific forms): "lang_COUNTRY" or "lang" entries in
// that order, without encodings or modifiers, without "C" and "POSIX", each
// once.
std::vector<std::string> spelling_languages(const char* const* language_names);

// Spell-checking in editable fields, in the user's languages (those with an
// installed dictionary are used; with none, the engine's default).
void enable_spell_checking(WebKitWebContext* context);

// Asks `decide` which items of `menu` stay, then which items of each
// submenu that stays, and removes the rest. False when `menu` is left empty.
using ContextMenuDecision = std::function<std::vector<bool>(const std::vector<ContextMenuItem>&)>;
bool keep_context_menu_items(WebKitContextMenu* menu, const ContextMenuDecision& decide);

}  // namespace kelmora::platform::gtk
