#pragma once
// A web view listener for the fast tests that answers every report with
// nothing: no requests served, every page request refused, every navigation
// allowed. Tests derive from it and override what they watch.

#include <memory>
#include <string>
#include <vector>

#include "platform/web_view.hpp"

namespace kelmora::test {

class IdleWebViewEvents : public platform::WebViewEvents {
 public:
  void scheme_request(const std::string&, platform::SchemeRequest,
                      std::shared_ptr<platform::SchemeResponder>) override {}
  void script_message(std::string, std::shared_ptr<platform::ScriptReplier>) override {}
  void oversized_script_message(std::shared_ptr<platform::ScriptReplier>) override {}
  platform::InputLimits input_limits() const override { return {}; }
  void drag(const platform::DragEvent&) override {}
  bool pointer_button(const platform::PointerButtonEvent&) override { return false; }
  void web_process_terminated(platform::TerminationReason) override {}
  void load_committed(const std::string&) override {}
  platform::Verdict navigation_requested(const std::string&) override { return platform::Verdict::Allow; }
  platform::Verdict new_window_requested() override { return platform::Verdict::Refuse; }
  platform::Verdict response_received(const platform::ResponseDescription&) override {
    return platform::Verdict::Allow;
  }
  platform::Verdict download_requested() override { return platform::Verdict::Refuse; }
  platform::PermissionDecision permission_requested(const platform::PermissionRequest&) override { return {}; }
  std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items) override {
    return std::vector<bool>(items.size(), true);
  }
};

}  // namespace kelmora::test
