#pragma once
// The About dialog's picture. Internal to the GTK backend; main thread.

#include <gtk/gtk.h>

#include "platform/window.hpp"

namespace kelmora::platform::gtk {

// The logo every About dialog shows, drawn at the size shown and held by the
// caller for the life of the process; set once, when the backend is made.
void set_about_logo_source(IconView logo);

// Gives the About dialog the application's own mark: the logo above, or
// without one the icon of `window` enlarged. Without either GTK shows its
// missing-image placeholder.
void set_about_logo(GtkAboutDialog* dialog, GtkWindow* window);

}  // namespace kelmora::platform::gtk
