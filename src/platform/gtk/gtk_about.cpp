/*
 * Picks the About dialog's picture: caller's pixels if they pass a size check, otherwise the
 * window's icon scaled up.
 */
#include "platform/gtk/gtk_about.hpp"

#include "platform/gtk/gobject_ptr.hpp"

namespace kelmora::platform::gtk {
void set_about_logo(GtkAboutDialog* dialog, GtkWindow* window, const IconView& logo) {
  // Four bytes per pixel, rows unpadded: 64 by 64 needs exactly 16384 bytes, else the icon is
  // used.
  if (logo.width > 0 && logo.rgba.size() == std::size_t{logo.width} * logo.height * 4) {
    // The pixels are the caller's for the life of the process: used in place.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(logo.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(logo.width),
                                 static_cast<int>(logo.height), static_cast<int>(logo.width * 4), nullptr, nullptr));
    gtk_about_dialog_set_logo(dialog, pixbuf.get());
    return;
  }
  // Borrowed from the window, so it is not adopted; the scaled copy below is owned.
  GdkPixbuf* icon = gtk_window_get_icon(window);
  if (!icon) return;
  constexpr int kLogoSize = 128;
  auto enlarged =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(icon, kLogoSize, kLogoSize, GDK_INTERP_BILINEAR));
  if (!enlarged) return;
  gtk_about_dialog_set_logo(dialog, enlarged.get());
}

}  // namespace kelmora::platform::gtk
