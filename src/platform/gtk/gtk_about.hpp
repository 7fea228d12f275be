#pragma once
// The About dialog's picture. Internal to the GTK backend; main thread.

#include <gtk/gtk.h>

namespace kelmora::platform::gtk {

// Gives the About dialog the application's own mark: the icon of `window`
// (the compiled-in default icon, 32 by 32) drawn at 128 pixels with crisp
// cells. Without it GTK shows its missing-image placeholder.
void set_about_logo(GtkAboutDialog* dialog, GtkWindow* window);

}  // namespace kelmora::platform::gtk
