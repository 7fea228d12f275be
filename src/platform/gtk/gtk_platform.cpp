#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_platform.hpp"
#include "platform/gtk/gtk_quirks.hpp"

namespace kelmora::platform::gtk {

Expected<std::unique_ptr<Platform>> create_platform() {
  apply_environment_quirks();
  if (!gtk_init_check(nullptr, nullptr)) return Error("Platform", "cannot open a display (GTK failed to initialise)");
  return std::unique_ptr<Platform>(std::make_unique<GtkBackend>());
}

}  // namespace kelmora::platform::gtk
