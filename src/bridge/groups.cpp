/*
 * Stores the registered command groups in order behind a lock, builds the core groups, and
 * implements the group that hands queued channel data to a page. Walks over the registry go
 * through snapshot(), which copies the shared pointers under the lock, so group code called from
 * them runs unlocked and a group replaced meanwhile lives until its last user lets go.
 */
#include "bridge/groups.hpp"

#include <algorithm>

#include "bridge/transport.hpp"

namespace kelmora::bridge {

Expected<void> GroupRegistry::register_group(std::unique_ptr<CommandGroup> group, const nlohmann::json& settings) {
  if (!group) return Error("InvalidGroup", "no command group to register");
  std::lock_guard lock(m_mutex);
  // Init comes before the removal below, so a failed init leaves an earlier group of the same name
  // registered.
  if (auto ready = group->init(settings); !ready) return ready;
  std::shared_ptr<CommandGroup> stored(std::move(group));
  // A replacement takes the last place, not the old one's: registering a, b, then a again leaves
  // b, a.
  std::erase_if(m_groups, [&](const auto& g) { return g->name() == stored->name(); });
  m_groups.push_back(std::move(stored));
  return {};
}

std::shared_ptr<CommandGroup> GroupRegistry::find(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  const auto it = std::find_if(m_groups.begin(), m_groups.end(), [&](const auto& g) { return g->name() == name; });
  return it == m_groups.end() ? nullptr : *it;
}

std::vector<std::shared_ptr<CommandGroup>> GroupRegistry::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_groups;
}

void GroupRegistry::for_each(const std::function<void(CommandGroup&)>& fn) const {
  // The copied list lives until the loop ends, so groups that `fn` registers are not visited in
  // this walk.
  for (const auto& group : snapshot()) fn(*group);
}

std::vector<std::string> GroupRegistry::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& group : snapshot())
    if (auto script = group->page_script()) scripts.push_back(std::move(*script));
  return scripts;
}

std::vector<std::string> GroupRegistry::names() const {
  std::vector<std::string> names;
  for (const auto& group : snapshot()) names.push_back(group->name());
  return names;
}

std::vector<std::unique_ptr<CommandGroup>> make_core_groups(const CoreGroupScripts& scripts) {
  std::vector<std::unique_ptr<CommandGroup>> groups;
  groups.push_back(std::make_unique<CoreGroup>("path", scripts.path));
  groups.push_back(std::make_unique<CoreGroup>("event", scripts.event));
  groups.push_back(std::make_unique<CoreGroup>("window", scripts.window));
  groups.push_back(std::make_unique<CoreGroup>("webview", scripts.webview));
  // These have no page script, so page_scripts() passes over them.
  for (const char* name : {"app", "resources", "image", "menu"})
    groups.push_back(std::make_unique<CoreGroup>(name, std::nullopt));
  return groups;
}

namespace {

class ChannelGroup final : public CommandGroup {
 public:
  // Only a reference is kept: the queue must outlive the group.
  explicit ChannelGroup(ChannelDataQueue& queue) : m_queue(queue) {}

  const std::string& name() const override { return m_name; }

  // Each path that returns true has answered the call first, errors included; false leaves the
  // responder unused.
  bool handle(CommandCall& call) override {
    if (call.command != "fetch") return false;
    const std::string* header = find_header(call.request.headers, kChannelIdHeader);
    // A missing header, an invalid value and a value that does not parse all end as an empty id
    // and share one error reply.
    const auto id = header && is_valid_header_value(*header) ? parse_numeric_header(*header) : std::nullopt;
    if (!id) {
      call.responder.respond(InvokeResponse::error_message("missing channel id header"));
      return true;
    }
    // The label comes from the calling page's PageRef, not from its headers, so a page can choose
    // only the id and not the web view.
    auto message = m_queue.take(call.page.webview_label, *id);
    if (!message) {
      call.responder.respond(InvokeResponse::error_message("data not found"));
      return true;
    }
    call.responder.respond(message->kind == ChannelMessage::Kind::Json ? InvokeResponse::json(std::move(message->data))
                                                                       : InvokeResponse::raw(std::move(message->data)));
    return true;
  }

 private:
  const std::string m_name{kChannelGroupName};
  ChannelDataQueue& m_queue;
};

}  // namespace

std::unique_ptr<CommandGroup> make_channel_group(ChannelDataQueue& queue) {
  return std::make_unique<ChannelGroup>(queue);
}

}  // namespace kelmora::bridge
