#pragma once
// Menus as data: the core builds the tree, a backend realizes it.

#include <optional>
#include <string>
#include <vector>

namespace kelmora::platform {

// The standard items, whose work the backend (or the focused web view) does.
enum class StandardAction {
  About,
  Services,
  Hide,
  HideOthers,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  ToggleFullScreen,
  Minimize,
  Zoom,
  Separator,
};

// What the About panel shows: every field that is set, each where the
// desktop's panel has a place for it.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> short_version;
  std::vector<std::string> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> website_label;
  std::optional<std::string> credits;
};

struct Accelerator {
  bool command = false;  // Ctrl on Linux
  bool option = false;   // Alt on Linux
  bool shift = false;
  bool control = false;
  std::string key;  // "q", "F11", ...
  bool operator==(const Accelerator&) const = default;
};

// Who sees an item's key first. Keys belong to the page: a page-first key
// goes to the focused web view, and the item acts only when the page leaves
// the key unhandled. A menu-first key acts at once and never reaches the page.
enum class KeyPrecedence { PageFirst, MenuFirst };

// Which of the program's windows a window item acts on.
enum class ItemReach { ActiveWindow, EveryWindow };

struct MenuItem {
  std::string id;
  std::string title;                     // stored title, "&" marks a mnemonic, "&&" is a literal "&"
  std::optional<StandardAction> action;  // unset: a custom item
  std::optional<Accelerator> accelerator;
  KeyPrecedence key_precedence = KeyPrecedence::PageFirst;
  std::optional<AboutMetadata> about;  // for About
  bool enabled = true;                 // false: shown, but cannot be chosen
  // The standard work done when the item is chosen, where the desktop has
  // none of the item's own (Hide minimises); unset: the item's action.
  std::optional<StandardAction> work;
  ItemReach reach = ItemReach::ActiveWindow;
};

struct Submenu {
  std::string id;
  std::string title;  // shown as it is
  std::vector<MenuItem> items;
  bool enabled = true;
  // The letter of the title that opens the menu from the keyboard (Alt and
  // the letter on Linux), underlined where the desktop shows it; 0: none.
  char mnemonic = 0;
};

struct MenuBar {
  std::string id;
  std::vector<Submenu> submenus;
};

}  // namespace kelmora::platform
