/*
 * Checks the permission catalogue and the grant table that the bridge builds at run time. The
 * catalogue tests share a fixture that builds the catalogue afresh, then compare it with the
 * command lists from `catalogue_sources()` and with literals written here. Source commands lead to
 * allow and deny rules, and default sets refer to those rules by identifier. Adding, removing or
 * reordering commands or defaults therefore means updating the expected counts and lists below.
 */
#include "bridge/permissions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace kelmora::bridge {
namespace {

using ::testing::ElementsAre;

class Catalogue : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so no test sees a catalogue used by
  // another.
  const PermissionCatalogue catalogue = build_permission_catalogue();
  // The returned reference points into the fixture's catalogue and stays valid for the whole test
  // body.
  const GroupManifest& group(const std::string& key) const { return catalogue.at(key); }
};

TEST_F(Catalogue, HoldsTenGroupsAnd165CommandsAs330Rules) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : catalogue) keys.push_back(key);
  // `ElementsAre` also compares order, so this pins the iteration order of the catalogue as well
  // as its keys.
  EXPECT_THAT(keys, ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                "core:resources", "core:tray", "core:webview", "core:window"));
  std::size_t commands = 0, rules = 0;
  // Commands are counted from the sources and rules from the built catalogue, so the two totals
  // check each other: 165 commands times two rules gives 330.
  for (const GroupSource& source : catalogue_sources()) commands += source.commands.size();
  for (const auto& [key, manifest] : catalogue) rules += manifest.permissions.size();
  EXPECT_EQ(commands, 165u);
  EXPECT_EQ(rules, 330u);
  EXPECT_TRUE(group("core").permissions.empty());
}

TEST_F(Catalogue, EveryCommandHasExactlyItsAllowAndDenyPair) {
  for (const GroupSource& source : catalogue_sources()) {
    SCOPED_TRACE(std::string(source.key));
    const GroupManifest& manifest = group(std::string(source.key));
    // Together with the lookups below, the exact count rules out extra entries. Two commands that
    // produced the same suffix would share keys and leave the map short of this size.
    ASSERT_EQ(manifest.permissions.size(), 2 * source.commands.size());
    for (std::string_view command : source.commands) {
      const std::string suffix = permission_suffix(command);
      const PermissionRule& allow = manifest.permissions.at("allow-" + suffix);
      const PermissionRule& deny = manifest.permissions.at("deny-" + suffix);
      // Rules carry the original command name with its underscores; only the identifier uses the
      // hyphenated suffix.
      EXPECT_THAT(allow.commands.allow, ElementsAre(std::string(command)));
      EXPECT_TRUE(allow.commands.deny.empty());
      EXPECT_TRUE(deny.commands.allow.empty());
      EXPECT_THAT(deny.commands.deny, ElementsAre(std::string(command)));
    }
    for (const auto& [identifier, rule] : manifest.permissions) {
      EXPECT_EQ(rule.identifier, identifier);
      EXPECT_FALSE(rule.version || rule.description || rule.scope.allow || rule.scope.deny || rule.platforms)
          << identifier;
    }
    EXPECT_TRUE(manifest.permissionSets.empty());
    EXPECT_FALSE(manifest.globalScopeSchema.has_value());
  }
}

TEST_F(Catalogue, DerivesIdentifiersByHyphenatingEveryUnderscore) {
  const auto& window = group("core:window").permissions;
  EXPECT_THAT(window.at("allow-set-title").commands.allow, ElementsAre("set_title"));
  EXPECT_THAT(window.at("deny-set-title").commands.deny, ElementsAre("set_title"));
  const auto& menu = group("core:menu").permissions;
  EXPECT_THAT(menu.at("allow-set-as-windows-menu-for-nsapp").commands.allow,
              ElementsAre("set_as_windows_menu_for_nsapp"));
  EXPECT_THAT(menu.at("deny-set-as-windows-menu-for-nsapp").commands.deny,
              ElementsAre("set_as_windows_menu_for_nsapp"));
  // The same command name in several groups has its own rules in each.
  for (const char* key : {"core:image", "core:menu", "core:tray"})
    EXPECT_THAT(group(key).permissions.at("allow-new").commands.allow, ElementsAre("new")) << key;
  EXPECT_TRUE(group("core:tray").permissions.contains("deny-set-title"));
}

TEST_F(Catalogue, DefaultSetsKeepTheirOrder) {
  for (const auto& [key, manifest] : catalogue) {
    // A fatal assertion is needed because the next lines dereference the optional.
    ASSERT_TRUE(manifest.defaultSet.has_value()) << key;
    EXPECT_EQ(manifest.defaultSet->identifier, "default");
    EXPECT_EQ(manifest.defaultSet->description, "");
  }
  // The order differs from the catalogue's own: `core:path` comes first here, while iteration
  // reaches `core:app` before it.
  EXPECT_THAT(group("core").defaultSet->permissions,
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  const auto& app = group("core:app").defaultSet->permissions;
  // Guards the `begin() + 3` below, which would run past the end of a shorter list.
  ASSERT_GE(app.size(), 3u);
  EXPECT_THAT(std::vector(app.begin(), app.begin() + 3),
              ElementsAre("allow-version", "allow-name", "allow-shell-version"));
  EXPECT_THAT(group("core:resources").defaultSet->permissions, ElementsAre("allow-close"));
  EXPECT_EQ(group("core:resources").permissions.size(), 2u);
  EXPECT_EQ(group("core:window").defaultSet->permissions.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(group("core:tray").defaultSet->permissions.back(), "allow-set-show-menu-on-left-click");

  // `core` is left out because its full member list is matched above.
  const std::pair<const char*, std::size_t> sizes[] = {{"core:app", 8},   {"core:event", 4},   {"core:image", 5},
                                                       {"core:menu", 22}, {"core:path", 8},    {"core:resources", 1},
                                                       {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}};
  for (const auto& [key, size] : sizes) EXPECT_EQ(group(key).defaultSet->permissions.size(), size) << key;
}

TEST_F(Catalogue, DefaultMembersNameRulesOfTheirGroup) {
  for (const auto& [key, manifest] : catalogue) {
    std::set<std::string> seen;
    for (const std::string& member : manifest.defaultSet->permissions) {
      // `insert` returns false in `second` when the member was already present, which exposes
      // duplicates.
      EXPECT_TRUE(seen.insert(member).second) << key << " lists " << member << " twice";
      if (key == "core") {
        ASSERT_TRUE(member.ends_with(":default"));
        // The suffix `:default` has 8 characters, so `core:path:default` (17) is cut to the key
        // `core:path` (9). The assertion before it keeps the subtraction from wrapping around on a
        // short name.
        EXPECT_TRUE(catalogue.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << ": " << member;
      }
    }
  }
}

// Any command grant, denial or scope added to the table makes this fail, so such a change has to
// be reflected here.
TEST(GrantTable, IsEmptyInThisProgram) {
  const GrantTable table = build_grant_table();
  EXPECT_TRUE(table.allowedCommands.empty());
  EXPECT_TRUE(table.deniedCommands.empty());
  EXPECT_TRUE(table.commandScopes.empty());
  EXPECT_TRUE(table.globalScopes.empty());
  EXPECT_FALSE(table.has_app_acl);
}

}  // namespace
}  // namespace kelmora::bridge
