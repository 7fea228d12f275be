#pragma once
// A command group: the handler of the commands `plugin:<name>|<command>`, with
// its page script and its share of the run events. The application registers
// the groups at start-up in a fixed order.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/invoke.hpp"
#include "bridge/permissions.hpp"
#include "platform/run_event.hpp"
#include "support/result.hpp"

namespace kelmora::bridge {

// One request routed to a group, with the command name alone.
struct CommandCall {
  PageRef page;
  std::string command;  // the text after the first "|"
  InvokeRequest request;
  Responder responder;
  // The grants that allowed the call (they carry its scope ids); empty when
  // the call needed none (the channel fetch, a local application command).
  std::vector<ResolvedGrant> grants;
};

class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual const std::string& name() const = 0;
  // Called once at registration with the group's own settings (null if none).
  virtual Expected<void> init(const nlohmann::json& settings) {
    (void)settings;
    return {};
  }
  // The group's page script, run in every page (wrapped in a function scope).
  virtual std::optional<std::string> page_script() const { return std::nullopt; }
  // Takes the call and answers through its responder, or returns false
  // (leaving the call unanswered) when the group does not know the command.
  virtual bool handle(CommandCall& call) = 0;
  virtual void on_run_event(const platform::RunEvent& event) { (void)event; }
};

}  // namespace kelmora::bridge
