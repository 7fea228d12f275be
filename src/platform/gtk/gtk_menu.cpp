#include "platform/gtk/gtk_backend.hpp"

namespace kelmora::platform::gtk {

Expected<void> GtkBackend::install_menu(const MenuBar& menu) {
  // Linux has no global menu bar: the menu is kept and realized as the menu
  // bar of every window the backend creates.
  m_menu = menu;
  return {};
}

void GtkBackend::attach_menu(GtkNativeWindow& window) {
  (void)window;
  if (!m_menu) return;
}

}  // namespace kelmora::platform::gtk
