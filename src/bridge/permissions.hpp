#pragma once
// The permission vocabulary of the command groups and the grants resolved from
// the application's capabilities.
//
// The catalogue is constant: each group's command list is written once and its
// "allow-"/"deny-" rule pairs are derived from it. The grant table is what the
// application's capabilities resolve to; this program declares none, so it is
// empty and every group command a page sends is refused (see authority.hpp).
//
// Data field names follow the permission data's own camelCase keys.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/url_pattern.hpp"

namespace kelmora::bridge {

// A scope value: null, a switch, a number, a text, a list of scope values or a
// map from text to scope value. nlohmann::json keeps object members ordered by
// key, as scope maps must be.
using ScopeValue = nlohmann::json;

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  bool operator==(const PermissionCommands&) const = default;
};

struct PermissionScope {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
  bool operator==(const PermissionScope&) const = default;
};

struct PermissionRule {
  std::optional<std::uint64_t> version;
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;  // unset: every platform
  bool operator==(const PermissionRule&) const = default;
};

struct PermissionBundle {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in the order given
  bool operator==(const PermissionBundle&) const = default;
};

// NOLINTBEGIN(readability-identifier-naming): fields named as the manifests spell them
struct GroupManifest {
  std::optional<PermissionBundle> defaultSet;
  std::map<std::string, PermissionRule> permissions;
  std::map<std::string, PermissionBundle> permissionSets;
  std::optional<nlohmann::json> globalScopeSchema;
};
// NOLINTEND(readability-identifier-naming)

// Group key ("core", "core:window", ...) to its manifest, ordered byte-wise.
using PermissionCatalogue = std::map<std::string, GroupManifest>;

// The constant source of one group: its key, its commands (byte-wise order)
// and the members of its default set (in their order).
struct GroupSource {
  std::string_view key;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

// The ten groups in catalogue order.
std::span<const GroupSource> catalogue_sources();

// "set_title" -> "set-title": the command part of a rule identifier.
std::string permission_suffix(std::string_view command);

// The catalogue, derived from catalogue_sources(): two rules per command.
PermissionCatalogue build_permission_catalogue();

// One grant of one command.
// NOLINTBEGIN(readability-identifier-naming): fields named as the manifests spell them
struct ResolvedGrant {
  struct Local {
    bool operator==(const Local&) const = default;
  };
  struct Remote {
    url::UrlPattern url;  // the page's address must match
  };
  std::optional<std::uint64_t> scopeId;  // into GrantTable::commandScopes
  std::vector<std::string> webviews;     // glob patterns over web view labels
  std::vector<std::string> windows;      // glob patterns over window labels
  std::variant<Local, Remote> origin;
};

struct ScopeGrant {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct GrantTable {
  // Keyed by the whole command string as the page sent it.
  std::map<std::string, std::vector<ResolvedGrant>> allowedCommands;
  std::map<std::string, std::vector<ResolvedGrant>> deniedCommands;
  std::map<std::uint64_t, ScopeGrant> commandScopes;
  std::map<std::string, ScopeGrant> globalScopes;
  // Whether application commands (no "plugin:" prefix) are subject to the table.
  bool has_app_acl = false;
};
// NOLINTEND(readability-identifier-naming)

// The grant table of this program: no capability, so all empty and off.
GrantTable build_grant_table();

}  // namespace kelmora::bridge
