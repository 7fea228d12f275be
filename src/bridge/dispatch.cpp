#include "bridge/dispatch.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "bridge/page_scripts.hpp"

namespace kelmora::bridge {

namespace {
constexpr std::string_view kGroupPrefix = "plugin:";
}

CommandParts split_command(std::string_view cmd) {
  CommandParts parts;
  if (!cmd.starts_with(kGroupPrefix)) return parts;
  parts.is_group = true;
  std::string_view rest = cmd.substr(kGroupPrefix.size());
  const std::size_t bar = rest.find('|');
  parts.group = std::string(rest.substr(0, bar));
  if (bar != std::string_view::npos) {
    const std::string_view after = rest.substr(bar + 1);
    parts.command = std::string(after.substr(0, after.find('|')));
  }
  return parts;
}

CommandDispatch::CommandDispatch(const CommandAuthority& authority, GroupRegistry& groups,
                                 AppCommandHandler app_handler)
    : m_authority(authority), m_groups(groups), m_app_handler(std::move(app_handler)) {}

void CommandDispatch::dispatch(const PageRef& page, InvokeRequest request, Responder responder) {
  // A script message cannot be traced to its frame: it never counts as
  // coming from the local content origin.
  const OriginClass origin = request.channel == InvokeRequest::Channel::Message ? OriginClass::remote(request.url)
                                                                                : classify_origin(request.url);

  std::optional<std::vector<ResolvedGrant>> grants;
  bool has_app_acl = false;
  {
    const auto locked = m_authority.lock();
    grants = locked.resolve_access(request.cmd, page.window_label, page.webview_label, origin);
    has_app_acl = locked.has_app_acl();
  }

  const CommandParts parts = split_command(request.cmd);
  const bool local_app_command = !parts.is_group && origin.is_local() && !has_app_acl;
  // Compared byte for byte with the whole string: any suffix or other letter
  // case is an ordinary group command and needs a grant.
  const bool exempt = request.cmd == kFetchChannelDataCommand;
  if (!local_app_command && !exempt && !grants) {
    responder.respond(InvokeResponse::error_message("Command " + request.cmd + " not allowed by ACL"));
    return;
  }

  const std::string not_found = "Command " + (parts.is_group ? parts.command : request.cmd) + " not found";
  CommandCall call{page, parts.is_group ? parts.command : request.cmd, std::move(request), responder,
                   grants ? std::move(*grants) : std::vector<ResolvedGrant>{}};
  bool handled = false;
  try {
    if (parts.is_group) {
      if (const auto group = m_groups.find(parts.group)) handled = group->handle(call);
    } else if (m_app_handler) {
      handled = m_app_handler(call);
    }
  } catch (const std::exception& e) {
    // A handler that throws still owes the page its one reply, and the
    // exception must not travel into the platform's callback.
    responder.respond(InvokeResponse::error_message("Command " + call.request.cmd + " failed: " + e.what()));
    return;
  }
  // A handler that declined left the call unanswered; a second answer after
  // one it did give is ignored by the responder.
  if (!handled) responder.respond(InvokeResponse::error_message(not_found));
}

}  // namespace kelmora::bridge
