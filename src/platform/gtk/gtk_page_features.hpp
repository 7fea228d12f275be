#pragma once
// What the engine offers a page beyond the defaults of WebKitGTK, and what of
// its own it must not offer here. Internal to the GTK backend; main thread.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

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

// Handler of the web view's "context-menu" signal: takes out every item that
// cannot work in this shell (new windows and downloads are refused) and the
// separators left doubled, leading or trailing; an empty menu is not shown.
gboolean prune_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);

}  // namespace kelmora::platform::gtk
