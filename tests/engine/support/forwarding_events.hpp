/*
 * Relays a web view's callbacks to one wrapped listener, so that a test object can sit between the
 * engine and the shell and watch without changing what either side sees. Arguments go on as they
 * came, the owning ones by move, and the listener's answers come back as they are. The only state
 * is the reference to that listener. An override in a derived class gets the call first and must
 * call the base method itself if the shell is still to hear of it.
 */
#pragma once
// Passes everything a web view reports on to the shell's own listener; the
// engine tests' taps derive from it and override what they record.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/web_view.hpp"

namespace kelmora::test {

class ForwardingWebViewEvents : public platform::WebViewEvents {
 public:
  // Only a reference is kept, so the wrapped listener must outlive this object.
  explicit ForwardingWebViewEvents(platform::WebViewEvents& inner) : m_inner(inner) {}

  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    // The request is moved on and is empty or unspecified afterwards, so a derived class that
    // records it has to copy what it needs before calling this. It may also pass a responder of
    // its own here to see the reply.
    m_inner.scheme_request(scheme, std::move(request), std::move(responder));
  }
  void script_message(std::string text, std::shared_ptr<platform::ScriptReplier> replier) override {
    // As with the request, the text is gone from this frame after the call.
    m_inner.script_message(std::move(text), std::move(replier));
  }
  void oversized_script_message(std::shared_ptr<platform::ScriptReplier> replier) override {
    m_inner.oversized_script_message(std::move(replier));
  }
  // A question rather than an event: the answer has to be the shell's own, or the tap would change
  // the limits in force.
  platform::InputLimits input_limits() const override { return m_inner.input_limits(); }
  void drag(const platform::DragEvent& event) override { m_inner.drag(event); }
  bool pointer_button(const platform::PointerButtonEvent& event) override { return m_inner.pointer_button(event); }
  void web_process_terminated(platform::TerminationReason reason) override { m_inner.web_process_terminated(reason); }
  void load_committed(const std::string& url) override { m_inner.load_committed(url); }
  void load_finished() override { m_inner.load_finished(); }
  void load_failed(const platform::LoadFailure& failure) override { m_inner.load_failed(failure); }
  void responsiveness_changed(bool responsive) override { m_inner.responsiveness_changed(responsive); }
  void network_changed(bool available) override { m_inner.network_changed(available); }
  platform::Verdict navigation_requested(const std::string& url) override { return m_inner.navigation_requested(url); }
  platform::Verdict new_window_requested() override { return m_inner.new_window_requested(); }
  platform::Verdict response_received(const platform::ResponseDescription& response) override {
    return m_inner.response_received(response);
  }
  platform::Verdict download_requested() override { return m_inner.download_requested(); }
  platform::PermissionDecision permission_requested(const platform::PermissionRequest& request) override {
    return m_inner.permission_requested(request);
  }
  std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items) override {
    return m_inner.context_menu(items);
  }
  bool print_requested() override { return m_inner.print_requested(); }
  void person_gesture(Gesture gesture) override { m_inner.person_gesture(gesture); }
  bool fullscreen_requested() override { return m_inner.fullscreen_requested(); }
  void fullscreen_left() override { m_inner.fullscreen_left(); }
  void notification_permission_requested(const std::string& origin, bool other_origin_frame,
                                         std::function<void(platform::PermissionAnswer)> answer) override {
    // Nothing here calls `answer`; it is handed over whole, so answering is left to the inner
    // listener.
    m_inner.notification_permission_requested(origin, other_origin_frame, std::move(answer));
  }
  bool notification_requested(const platform::PageNotification& notification) override {
    return m_inner.notification_requested(notification);
  }
  void notification_closed(std::uint64_t id) override { m_inner.notification_closed(id); }
  void notification_clicked(std::uint64_t id) override { m_inner.notification_clicked(id); }
  platform::FindBarTexts find_bar_texts() const override { return m_inner.find_bar_texts(); }
  std::string find_matches_text(std::optional<unsigned> count) const override {
    return m_inner.find_matches_text(count);
  }
  platform::PageKeys page_keys() const override { return m_inner.page_keys(); }
  // Ownership of the history passes straight through to the caller; no pointer to it stays here.
  std::unique_ptr<platform::FieldHistory> find_field_history() const override { return m_inner.find_field_history(); }
  void reload_key_pressed() override { m_inner.reload_key_pressed(); }
  void page_asks_to_stay(platform::LeaveKind kind, std::function<void(platform::LeaveChoice)> choice) override {
    m_inner.page_asks_to_stay(kind, std::move(choice));
  }

 private:
  // Being a reference, it cannot be pointed at another listener later.
  platform::WebViewEvents& m_inner;
};

}  // namespace kelmora::test
