#pragma once
// The command dispatch: every page request that passed the key check comes
// here, is authorized, and goes to the handler of its command group or of the
// application, or is refused. Every request gets exactly one reply.
//
// Thread rule: dispatch() may be called from any thread. The authority's lock
// is held only for the grant lookup; handlers run without any lock of ours and
// may answer later, from any thread.

#include <functional>
#include <string>
#include <string_view>

#include "bridge/authority.hpp"
#include "bridge/command_group.hpp"
#include "bridge/groups.hpp"
#include "bridge/invoke.hpp"

namespace kelmora::bridge {

// A command string split as routing reads it.
struct CommandParts {
  bool is_group = false;  // starts with "plugin:"
  std::string group;      // after "plugin:" up to the first "|" (all of it without one)
  std::string command;    // after the first "|" up to the next one; "" without one
};
CommandParts split_command(std::string_view cmd);

// The application's own command handler: takes the call (answering through its
// responder) or returns false. `call.command` is the whole command string.
using AppCommandHandler = std::function<bool(CommandCall&)>;

class CommandDispatch final : public RequestSink {
 public:
  // Without an application handler every application command is not handled,
  // as the application knows no command of its own.
  CommandDispatch(const CommandAuthority& authority, GroupRegistry& groups, AppCommandHandler app_handler = {});

  void dispatch(const PageRef& page, InvokeRequest request, Responder responder) override;

 private:
  const CommandAuthority& m_authority;
  GroupRegistry& m_groups;
  AppCommandHandler m_app_handler;
};

}  // namespace kelmora::bridge
