#include "shell/menu.hpp"

#include <atomic>
#include <utility>

#include "support/strings.hpp"

namespace kelmora::shell {
namespace {

using platform::Accelerator;
using platform::MenuItem;
using platform::StandardAction;
using platform::Submenu;
using texts::Text;

// Every menu object gets an id that no other menu object of this process
// has, however many menus are built.
std::string next_menu_id() {
  static std::atomic<std::uint64_t> counter{0};
  return "menu-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

// "About", "Hide" and "Quit" carry the application's name. A "&" in the name
// is doubled so that it shows as itself rather than marking a mnemonic; a
// missing or blank name leaves the bare word.
std::string with_application_name(std::string_view word, const std::optional<std::string>& app_name) {
  std::string title(word);
  if (!app_name) return title;
  const std::string_view name = strings::trim(*app_name);
  if (name.empty()) return title;
  title += ' ';
  for (char c : name) {
    title += c;
    if (c == '&') title += '&';
  }
  return title;
}

Accelerator command(std::string key) { return Accelerator{.command = true, .key = std::move(key)}; }

MenuItem item(StandardAction action, std::string title, std::optional<Accelerator> accelerator = std::nullopt) {
  MenuItem made;
  made.id = next_menu_id();
  made.title = std::move(title);
  made.action = action;
  made.accelerator = std::move(accelerator);
  made.key_precedence = key_precedence(action);
  return made;
}

MenuItem separator() { return item(StandardAction::Separator, ""); }

// A menu that holds nothing is disabled: opening it would show an empty
// popup (on Linux nothing fills the Help menu). It keeps its place and id.
Submenu submenu(std::string id, std::string title, std::vector<MenuItem> items, char mnemonic) {
  const bool enabled = !items.empty();
  return Submenu{std::move(id), std::move(title), std::move(items), enabled, mnemonic};
}

// The application menu opens with the first letter of the product's name
// that no other menu of the bar uses (File, Edit, View, Window, Help take
// theirs); none if every letter is taken.
char application_mnemonic(std::string_view name) {
  constexpr std::string_view kTaken = "fevwh";
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z' && kTaken.find(c) == std::string_view::npos) return c;
  }
  return 0;
}

// The About panel shows the name, the version and the copyright, each only
// when it is known; the publisher, comments, licence and website are not part
// of it.
platform::AboutMetadata about_metadata(const config::PackageIdentity& identity, const config::AppConfig& config) {
  platform::AboutMetadata about;
  about.name = identity.name;
  about.version = identity.version.to_string();
  about.copyright = config.bundle.copyright;
  return about;
}

// Items whose work has no counterpart on this desktop: nothing fills a
// services menu and no desktop call hides the other programs. They stay in
// the menu, which keeps its structure, but cannot be chosen.
MenuItem unavailable(MenuItem made) {
  made.enabled = false;
  return made;
}

}  // namespace

platform::KeyPrecedence key_precedence(StandardAction action) {
  switch (action) {
    case StandardAction::Quit:
    case StandardAction::CloseWindow:
    case StandardAction::ToggleFullScreen: return platform::KeyPrecedence::MenuFirst;
    default: return platform::KeyPrecedence::PageFirst;
  }
}

Expected<platform::MenuBar> build_default_menu(const config::PackageIdentity& identity, const config::AppConfig& config,
                                               const std::optional<std::string>& app_name,
                                               const texts::Language& language) {
  const auto word = [&](Text id) { return std::string(language[id]); };
  // The metadata is taken first; the objects are then made in a fixed order
  // (Window and Help first, the menu bar last), so their ids follow it.
  platform::AboutMetadata about = about_metadata(identity, config);

  std::vector<MenuItem> window_items;
  window_items.push_back(item(StandardAction::Minimize, word(Text::MenuMinimize), command("m")));
  window_items.push_back(item(StandardAction::Zoom, word(Text::MenuZoom)));
  window_items.push_back(separator());
  window_items.push_back(item(StandardAction::CloseWindow, word(Text::MenuCloseWindow), command("w")));
  Submenu window_menu = submenu(std::string(kWindowMenuId), word(Text::MenuWindow), std::move(window_items), 'w');

  Submenu help_menu = submenu(std::string(kHelpMenuId), word(Text::MenuHelp), {}, 'h');

  std::vector<MenuItem> app_items;
  MenuItem about_item = item(StandardAction::About, with_application_name(language[Text::MenuAbout], app_name));
  about_item.about = std::move(about);
  app_items.push_back(std::move(about_item));
  app_items.push_back(separator());
  app_items.push_back(unavailable(item(StandardAction::Services, word(Text::MenuServices))));
  app_items.push_back(separator());
  // The desktop cannot hide a program: Hide minimises every one of its
  // windows.
  MenuItem hide = item(StandardAction::Hide, with_application_name(language[Text::MenuHide], app_name), command("h"));
  hide.work = StandardAction::Minimize;
  hide.reach = platform::ItemReach::EveryWindow;
  app_items.push_back(std::move(hide));
  app_items.push_back(unavailable(item(StandardAction::HideOthers, word(Text::MenuHideOthers),
                                       Accelerator{.command = true, .option = true, .key = "h"})));
  app_items.push_back(separator());
  app_items.push_back(
      item(StandardAction::Quit, with_application_name(language[Text::MenuQuit], app_name), command("q")));
  Submenu app_menu = submenu(next_menu_id(), identity.name, std::move(app_items), application_mnemonic(identity.name));

  std::vector<MenuItem> file_items;
  file_items.push_back(item(StandardAction::CloseWindow, word(Text::MenuCloseWindow), command("w")));
  Submenu file_menu = submenu(next_menu_id(), word(Text::MenuFile), std::move(file_items), 'f');

  std::vector<MenuItem> edit_items;
  edit_items.push_back(item(StandardAction::Undo, word(Text::MenuUndo), command("z")));
  edit_items.push_back(
      item(StandardAction::Redo, word(Text::MenuRedo), Accelerator{.command = true, .shift = true, .key = "z"}));
  edit_items.push_back(separator());
  edit_items.push_back(item(StandardAction::Cut, word(Text::MenuCut), command("x")));
  edit_items.push_back(item(StandardAction::Copy, word(Text::MenuCopy), command("c")));
  edit_items.push_back(item(StandardAction::Paste, word(Text::MenuPaste), command("v")));
  edit_items.push_back(item(StandardAction::SelectAll, word(Text::MenuSelectAll), command("a")));
  Submenu edit_menu = submenu(next_menu_id(), word(Text::MenuEdit), std::move(edit_items), 'e');

  std::vector<MenuItem> view_items;
  // Full screen takes F11, the desktop's own key for it: Control-Command-F
  // would fold into Ctrl+F, which pages use for searching.
  view_items.push_back(
      item(StandardAction::ToggleFullScreen, word(Text::MenuToggleFullScreen), Accelerator{.key = "F11"}));
  Submenu view_menu = submenu(next_menu_id(), word(Text::MenuView), std::move(view_items), 'v');

  platform::MenuBar bar;
  bar.id = next_menu_id();
  bar.submenus = {std::move(app_menu),  std::move(file_menu),   std::move(edit_menu),
                  std::move(view_menu), std::move(window_menu), std::move(help_menu)};
  return bar;
}

}  // namespace kelmora::shell
