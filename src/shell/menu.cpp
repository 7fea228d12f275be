#include "shell/menu.hpp"

namespace kelmora::shell {

Expected<platform::MenuBar> build_default_menu(const config::PackageIdentity& identity, const config::AppConfig&,
                                               const std::optional<std::string>&) {
  platform::MenuBar bar;
  bar.id = "menu-bar";
  bar.submenus.push_back({"app", identity.name, {}, true});
  return bar;
}

}  // namespace kelmora::shell
