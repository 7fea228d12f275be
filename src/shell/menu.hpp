#pragma once
// The default application menu, as data: application, File, Edit, View,
// Window and Help menus of standard items.

#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "platform/menu.hpp"
#include "shell/texts.hpp"
#include "support/result.hpp"

namespace kelmora::shell {

inline constexpr std::string_view kWindowMenuId = "__shell_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__shell_help_menu__";

// Whose turn a standard item's key is first. Only the keys that leave the
// page or change the whole window (Quit, Close Window, Toggle Full Screen) act
// before the page sees them; every other key is the page's first, so that a
// web application may use Ctrl+H, Ctrl+M and the rest as its own shortcuts.
platform::KeyPrecedence key_precedence(platform::StandardAction action);

// Builds the menu tree: application menu (titled with the identity's name),
// File, Edit, View, Window (id kWindowMenuId) and Help (id kHelpMenuId, no
// items, and therefore disabled: a menu is enabled only while it holds an
// item). Every other menu object gets an id unique within the process.
// Each menu of the bar has its own letter for the keyboard: the application
// menu the first free letter of its name (K for KELMORA), then F, E, V, W
// and H; the titles themselves are shown as they are. Full screen is on F11;
// Services and Hide Others, which this desktop cannot do, are shown but
// cannot be chosen; Hide minimises every window; About shows the name, the
// version and the copyright.
//
// `app_name` is the application's name as the system reports it, used in the
// About, Hide and Quit titles: trimmed, with "&" doubled so that it shows
// unchanged; unset or blank, the items carry the bare word. On Linux the name
// the shell reports for itself is the product name, so start-up passes the
// identity's name. The titles are those of `language`.
Expected<platform::MenuBar> build_default_menu(const config::PackageIdentity& identity, const config::AppConfig& config,
                                               const std::optional<std::string>& app_name,
                                               const texts::Language& language);

}  // namespace kelmora::shell
