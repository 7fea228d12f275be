// The default menu as data: its tree, titles, key equivalents, ids and the
// About metadata.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "shell/menu.hpp"

namespace kelmora::shell {
namespace {

using platform::Accelerator;
using platform::MenuBar;
using platform::MenuItem;
using platform::StandardAction;
using platform::Submenu;
using ::testing::ElementsAre;

struct Program {
  config::PackageIdentity identity;
  config::AppConfig config;
};

Program program() {
  auto identity = config::build_package_identity();
  auto config = config::build_app_config();
  EXPECT_TRUE(identity.ok() && config.ok());
  return {*identity, *config};
}

MenuBar default_menu(const std::optional<std::string>& app_name = "KELMORA") {
  const Program p = program();
  auto bar = build_default_menu(p.identity, p.config, app_name, texts::language_for({}));
  EXPECT_TRUE(bar.ok()) << bar.error().debug();
  return *bar;
}

// One expected entry of a menu: the stored title, the action, the key
// equivalent ("" for none), written as "cmd+opt+shift+ctrl+key", and whether
// it can be chosen.
struct Expect {
  std::string title;
  StandardAction action;
  std::string keys;
  bool enabled = true;
};

std::string keys_of(const std::optional<Accelerator>& a) {
  if (!a) return "";
  std::string text;
  if (a->command) text += "cmd+";
  if (a->option) text += "opt+";
  if (a->shift) text += "shift+";
  if (a->control) text += "ctrl+";
  return text + a->key;
}

void expect_items(const Submenu& menu, const std::vector<Expect>& expected) {
  SCOPED_TRACE(menu.title);
  ASSERT_EQ(menu.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MenuItem& got = menu.items[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(got.title, expected[i].title);
    EXPECT_EQ(got.action, expected[i].action);
    EXPECT_EQ(keys_of(got.accelerator), expected[i].keys);
    EXPECT_EQ(got.enabled, expected[i].enabled);
    EXPECT_EQ(got.about.has_value(), expected[i].action == StandardAction::About);
  }
}

constexpr auto Sep = StandardAction::Separator;

TEST(DefaultMenu, SixMenusInOrderWithTheFixedIds) {
  const MenuBar bar = default_menu();
  std::vector<std::string> titles;
  std::vector<bool> enabled;
  for (const auto& menu : bar.submenus) {
    titles.push_back(menu.title);
    enabled.push_back(menu.enabled);
  }
  EXPECT_THAT(titles, ElementsAre("KELMORA", "File", "Edit", "View", "Window", "Help"));
  // Help holds nothing, so it is shown disabled, in its place.
  EXPECT_THAT(enabled, ElementsAre(true, true, true, true, true, false));
  EXPECT_EQ(bar.submenus[4].id, "__shell_window_menu__");
  EXPECT_EQ(bar.submenus[5].id, "__shell_help_menu__");
}

TEST(DefaultMenu, EachMenuHoldsItsStandardItemsInOrder) {
  using enum StandardAction;
  const MenuBar bar = default_menu();
  ASSERT_EQ(bar.submenus.size(), 6u);
  expect_items(bar.submenus[0], {{"About KELMORA", About, ""},
                                 {"", Sep, ""},
                                 {"Services", Services, "", false},
                                 {"", Sep, ""},
                                 {"Hide KELMORA", Hide, "cmd+h"},
                                 {"Hide Others", HideOthers, "cmd+opt+h", false},
                                 {"", Sep, ""},
                                 {"Quit KELMORA", Quit, "cmd+q"}});
  expect_items(bar.submenus[1], {{"C&lose Window", CloseWindow, "cmd+w"}});
  expect_items(bar.submenus[2], {{"Undo", Undo, "cmd+z"},
                                 {"Redo", Redo, "cmd+shift+z"},
                                 {"", Sep, ""},
                                 {"Cu&t", Cut, "cmd+x"},
                                 {"&Copy", Copy, "cmd+c"},
                                 {"&Paste", Paste, "cmd+v"},
                                 {"Select &All", SelectAll, "cmd+a"}});
  // View holds Toggle Full Screen alone, on the desktop's own F11 (Ctrl+F
  // is the page's, for searching); Help holds nothing; Window has no "Bring
  // All to Front" and no menu anywhere has "Show All".
  expect_items(bar.submenus[3], {{"Toggle Full Screen", ToggleFullScreen, "F11"}});
  expect_items(
      bar.submenus[4],
      {{"&Minimize", Minimize, "cmd+m"}, {"Zoom", Zoom, ""}, {"", Sep, ""}, {"C&lose Window", CloseWindow, "cmd+w"}});
  expect_items(bar.submenus[5], {});
}

TEST(DefaultMenu, IdsAreUniqueWithinAMenuAndAcrossMenusBuilt) {
  std::set<std::string> ids;
  std::size_t count = 0;
  for (int round = 0; round < 2; ++round) {
    const MenuBar bar = default_menu();
    auto add = [&](const std::string& id) {
      EXPECT_FALSE(id.empty());
      ids.insert(id);
      ++count;
    };
    add(bar.id);
    for (const auto& menu : bar.submenus) {
      // The two fixed ids belong to the menus, not to a build.
      if (round == 0 || (menu.id != "__shell_window_menu__" && menu.id != "__shell_help_menu__")) add(menu.id);
      for (const auto& item : menu.items) add(item.id);
    }
  }
  EXPECT_EQ(ids.size(), count);
}

TEST(DefaultMenu, ApplicationNameInAboutHideAndQuit) {
  struct Case {
    std::optional<std::string> name;
    std::string suffix;  // what follows "About", "Hide" and "Quit"
  } cases[] = {
      {"KELMORA", " KELMORA"},
      {"  KELMORA \t\n", " KELMORA"},
      {"A&B", " A&&B"},
      {"&&", " &&&&"},
      {" R&D Tools ", " R&&D Tools"},
      {"R_D", " R_D"},
      {"", ""},
      {"   ", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("<none>"));
    const MenuBar bar = default_menu(c.name);
    const auto& items = bar.submenus.at(0).items;
    EXPECT_EQ(items.at(0).title, "About" + c.suffix);
    EXPECT_EQ(items.at(4).title, "Hide" + c.suffix);
    EXPECT_EQ(items.at(7).title, "Quit" + c.suffix);
    // The menu's own title is the product name whatever the system reports.
    EXPECT_EQ(bar.submenus.at(0).title, "KELMORA");
  }
}

TEST(DefaultMenu, AboutMetadataComesFromIdentityAndBundle) {
  struct Case {
    std::optional<std::string> publisher, copyright;
  } cases[] = {{std::nullopt, std::nullopt},
               {"Ostrel Works", std::nullopt},
               {std::nullopt, "(c) 2026 Ostrel"},
               {"Ostrel Works", "(c) 2026 Ostrel"},
               {"", ""}};
  for (const auto& c : cases) {
    Program p = program();
    p.config.bundle.publisher = c.publisher;
    p.config.bundle.copyright = c.copyright;
    auto bar = build_default_menu(p.identity, p.config, "KELMORA", texts::language_for({}));
    ASSERT_TRUE(bar.ok());
    const auto& about = bar->submenus.at(0).items.at(0).about;
    ASSERT_TRUE(about.has_value());
    EXPECT_EQ(about->name, "KELMORA");
    EXPECT_EQ(about->version, "0.1.0");
    EXPECT_EQ(about->copyright, c.copyright);
    // The panel shows the name, the version and the copyright only: the
    // publisher is not one of its lines.
    EXPECT_TRUE(about->authors.empty());
    EXPECT_FALSE(about->short_version || about->comments || about->license || about->website || about->website_label ||
                 about->credits);
  }
}

// What an item does, where it is not its own action on the active window:
// the desktop cannot hide a program, so Hide minimises every window; every
// other item does its own work on the active window.
TEST(DefaultMenu, HideMinimisesEveryWindowAndTheRestActOnTheActiveOne) {
  for (const Submenu& submenu : default_menu().submenus)
    for (const MenuItem& item : submenu.items) {
      SCOPED_TRACE(item.title);
      if (item.action == StandardAction::Hide) {
        EXPECT_EQ(item.work, StandardAction::Minimize);
        EXPECT_EQ(item.reach, platform::ItemReach::EveryWindow);
      } else {
        EXPECT_EQ(item.work, std::nullopt);
        EXPECT_EQ(item.reach, platform::ItemReach::ActiveWindow);
      }
    }
}

// Keys belong to the page: only Quit, Close Window and Toggle Full Screen act
// before the page sees their key; every other keyed item (Hide, Hide Others,
// Minimize, the editing keys) waits for the page to leave the key unhandled.
TEST(DefaultMenu, OnlyQuitCloseAndFullScreenKeysComeBeforeThePage) {
  std::set<std::string> menu_first, page_first;
  for (const Submenu& submenu : default_menu().submenus)
    for (const MenuItem& item : submenu.items) {
      if (!item.accelerator) continue;
      (item.key_precedence == platform::KeyPrecedence::MenuFirst ? menu_first : page_first).insert(item.title);
    }
  EXPECT_EQ(menu_first, (std::set<std::string>{"Quit KELMORA", "C&lose Window", "Toggle Full Screen"}));
  EXPECT_EQ(page_first, (std::set<std::string>{"Hide KELMORA", "Hide Others", "&Minimize", "Undo", "Redo", "Cu&t",
                                               "&Copy", "&Paste", "Select &All"}));
}

// Each menu of the bar opens with its own letter (Alt and the letter), one
// that its title holds; the titles are shown as they are. Within a menu, no
// two items share an underlined letter.
TEST(DefaultMenu, EachMenuHasItsOwnLetterAndNoItemLettersClash) {
  const auto letter_of = [](const std::string& stored) -> char {
    for (std::size_t i = 0; i + 1 < stored.size(); ++i) {
      if (stored[i] == '&' && stored[i + 1] == '&') {
        ++i;
      } else if (stored[i] == '&') {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(stored[i + 1])));
      }
    }
    return 0;
  };
  const MenuBar bar = default_menu();
  std::string letters;
  std::set<char> seen;
  for (const Submenu& menu : bar.submenus) {
    SCOPED_TRACE(menu.title);
    letters += menu.mnemonic;
    ASSERT_NE(menu.mnemonic, 0);
    EXPECT_TRUE(seen.insert(menu.mnemonic).second);
    std::string lower_title;
    for (char c : menu.title) lower_title += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower_title.find(menu.mnemonic), std::string::npos);
    EXPECT_EQ(menu.title.find('&'), std::string::npos);
    std::set<char> item_letters;
    for (const MenuItem& item : menu.items) {
      const char letter = letter_of(item.title);
      if (letter != 0) {
        EXPECT_TRUE(item_letters.insert(letter).second) << item.title;
      }
    }
  }
  EXPECT_EQ(letters, "kfevwh");
}

// The application menu takes the first letter of its name that the other
// menus leave free.
TEST(DefaultMenu, ApplicationMenuLetterIsTheFirstFreeLetterOfItsName) {
  struct Case {
    std::string name;
    char letter;
  };
  const std::vector<Case> cases = {{"KELMORA", 'k'}, {"Fever Hub", 'r'}, {"2 Wave", 'a'}, {"Fee", 0}, {"", 0}};
  for (const auto& c : cases) {
    Program p = program();
    p.identity.name = c.name;
    auto bar = build_default_menu(p.identity, p.config, c.name, texts::language_for({}));
    ASSERT_TRUE(bar.ok());
    EXPECT_EQ(bar->submenus.front().title, c.name);
    EXPECT_EQ(bar->submenus.front().mnemonic, c.letter) << c.name;
  }
}

}  // namespace
}  // namespace kelmora::shell
