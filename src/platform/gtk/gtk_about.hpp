#pragma once
// The About dialog's picture. Internal to the GTK backend; main thread.

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace kelmora::platform::gtk {

// Gives the About dialog the application's own mark: `logo` (drawn at the
// size shown, its pixels held by the caller for the life of the process), or
// without one the icon of `window` enlarged. Without either GTK shows its
// missing-image placeholder.
void set_about_logo(GtkAboutDialog* dialog, GtkWindow* window, const IconView& logo);

}  // namespace kelmora::platform::gtk
