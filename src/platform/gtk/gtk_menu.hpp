#pragma once
// The application menu on GTK. Linux has no global menu bar, so the installed
// menu is realized in every window: a GtkMenuBar at the top of the window's
// content box, with the key equivalents in an accelerator group of the
// window. Internal to the GTK backend; main thread.

#include "platform/menu.hpp"
#include "support/result.hpp"

namespace kelmora::platform::gtk {

class GtkBackend;
class GtkNativeWindow;

// An error naming the first key equivalent GTK does not know.
Expected<void> check_menu_keys(const MenuBar& menu);
// Makes `menu` the menu bar and key equivalents of `window`, replacing any
// it had; items act through `backend`.
void attach_menu_bar(GtkBackend& backend, GtkNativeWindow& window, const MenuBar& menu);

}  // namespace kelmora::platform::gtk
