#include "platform/gtk/gtk_about.hpp"

namespace kelmora::platform::gtk {

void set_about_logo(GtkAboutDialog* dialog, GtkWindow* window) {
  GdkPixbuf* icon = gtk_window_get_icon(window);
  if (!icon) return;
  constexpr int kLogoSize = 128;  // a multiple of the mark's 32 cells
  GdkPixbuf* logo = gdk_pixbuf_scale_simple(icon, kLogoSize, kLogoSize, GDK_INTERP_NEAREST);
  if (!logo) return;
  gtk_about_dialog_set_logo(dialog, logo);
  g_object_unref(logo);
}

}  // namespace kelmora::platform::gtk
