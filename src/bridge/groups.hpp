#pragma once
// The command-group registry and the shell's own command groups.
//
// Thread rule: GroupRegistry may be used from any thread; it has its own lock,
// which is never held while a group handles a call or sees a run event.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/channels.hpp"
#include "bridge/command_group.hpp"
#include "support/result.hpp"

namespace kelmora::bridge {

inline constexpr std::string_view kChannelGroupName = "__SHELL_CHANNEL__";

class GroupRegistry {
 public:
  // Initializes the group with `settings`, then stores it last. A group
  // already stored under the same name is removed first (the newer one
  // replaces it). An init error is returned and the group discarded. Init
  // runs under the registry's lock, so it must not use the registry.
  Expected<void> register_group(std::unique_ptr<CommandGroup> group, const nlohmann::json& settings);

  // The group of that name, kept alive while the caller uses it.
  std::shared_ptr<CommandGroup> find(std::string_view name) const;

  // Calls `fn` for every group in registration order (on a snapshot, without
  // the registry's lock, so `fn` may use the registry).
  void for_each(const std::function<void(CommandGroup&)>& fn) const;

  // The groups' page scripts, unwrapped, in registration order.
  std::vector<std::string> page_scripts() const;

  std::vector<std::string> names() const;

 private:
  std::vector<std::shared_ptr<CommandGroup>> snapshot() const;

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<CommandGroup>> m_groups;
};

// The page scripts of the core groups, filled by the application from the
// page-script renderer.
struct CoreGroupScripts {
  std::optional<std::string> path;     // path constants
  std::optional<std::string> event;    // listener removal
  std::optional<std::string> window;   // drag regions
  std::optional<std::string> webview;  // print override
};

// A core group: its name and page script. Its commands run only once granted,
// and no grant exists in this program, so it takes no command.
class CoreGroup : public CommandGroup {
 public:
  CoreGroup(std::string name, std::optional<std::string> script)
      : m_name(std::move(name)), m_script(std::move(script)) {}
  const std::string& name() const override { return m_name; }
  std::optional<std::string> page_script() const override { return m_script; }
  bool handle(CommandCall& call) override {
    (void)call;
    return false;
  }

 private:
  std::string m_name;
  std::optional<std::string> m_script;
};

// "path", "event", "window", "webview", "app", "resources", "image", "menu":
// the order in which the application registers them.
std::vector<std::unique_ptr<CommandGroup>> make_core_groups(const CoreGroupScripts& scripts);

// The channel group: runs "fetch", which hands a page the channel data queued
// for its web view under the id in the `Shell-Channel-Id` header.
std::unique_ptr<CommandGroup> make_channel_group(ChannelDataQueue& queue);

}  // namespace kelmora::bridge
