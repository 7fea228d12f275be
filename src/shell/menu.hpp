#pragma once
// The default application menu, as data: application, File, Edit, View,
// Window and Help menus of standard items.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/menu.hpp"
#include "support/result.hpp"

namespace kelmora::shell {

inline constexpr std::string_view kWindowMenuId = "__shell_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__shell_help_menu__";

// `app_name` is the application's name as the system reports it (unset or
// blank: the items are titled with the bare word).
Expected<platform::MenuBar> build_default_menu(const config::PackageIdentity& identity,
                                               const config::AppConfig& config,
                                               const std::optional<std::string>& app_name);

}  // namespace kelmora::shell
