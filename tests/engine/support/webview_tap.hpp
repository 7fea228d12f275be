/*
 * Puts a recording layer between the web views and the event objects that the shell gives them.
 * The function from wrapper() encloses a platform in an EventTapPlatform, whose callback makes a
 * TapEvents around an events object. TapEvents passes the calls on and, for the scheme "shell",
 * also replaces the responder with a TapResponder. They all write to one shared WebViewTap, and
 * its lock is released before the inner object is called.
 */
#pragma once
// A backend wrapper for engine tests: forwards everything to the real GTK
// backend and records what its web views report to the shell (answers to
// local content requests, file drags) on the way.
//
// Use: ShellUnderTest::Options::wrap_platform = WebViewTap::wrapper(tap).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/support/event_tap_platform.hpp"
#include "platform/platform.hpp"

namespace kelmora::test {

struct WebViewTap {
  // Guards both vectors. A test takes it to read them, and must let go before it waits for further
  // events, since recording needs it too.
  std::mutex mutex;
  // In the order the answers were given, which need not be the order of the requests.
  std::vector<std::pair<std::string, platform::SchemeResponse>> shell_responses;  // URI, response
  std::vector<platform::DragEvent> drags;

  static std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> wrapper(
      std::shared_ptr<WebViewTap> tap);
};

namespace detail {

// Wraps the responder of one request and keeps that request's URI, so that the recorded answer can
// be matched to what was asked.
class TapResponder final : public platform::SchemeResponder {
 public:
  TapResponder(std::shared_ptr<WebViewTap> tap, std::string uri, std::shared_ptr<platform::SchemeResponder> inner)
      : m_tap(std::move(tap)), m_uri(std::move(uri)), m_inner(std::move(inner)) {}
  void respond(platform::SchemeResponse response) override {
    {
      std::lock_guard lock(m_tap->mutex);
      // This copies the response, because the original is still to be moved to the inner
      // responder.
      m_tap->shell_responses.emplace_back(m_uri, response);
    }
    m_inner->respond(std::move(response));
  }
  // A failure is passed on without an entry, so a request that failed is absent from
  // shell_responses.
  void fail() override { m_inner->fail(); }

 private:
  std::shared_ptr<WebViewTap> m_tap;
  std::string m_uri;
  std::shared_ptr<platform::SchemeResponder> m_inner;
};

// Holds the inner events object by reference, so that object must outlive this one. The shell
// hears what is forwarded here and nothing else: a method added to the interface needs a forwarder
// too.
class TapEvents final : public platform::WebViewEvents {
 public:
  TapEvents(std::shared_ptr<WebViewTap> tap, platform::WebViewEvents& inner) : m_tap(std::move(tap)), m_inner(inner) {}
  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    // The URI is taken here, before the next line moves the request away. Requests of other
    // schemes keep their own responder, so their answers are not recorded.
    if (scheme == "shell") responder = std::make_shared<TapResponder>(m_tap, request.uri, std::move(responder));
    m_inner.scheme_request(scheme, std::move(request), std::move(responder));
  }
  void script_message(std::string text) override { m_inner.script_message(std::move(text)); }
  void oversized_script_message() override { m_inner.oversized_script_message(); }
  platform::InputLimits input_limits() const override { return m_inner.input_limits(); }
  void drag(const platform::DragEvent& event) override {
    {
      std::lock_guard lock(m_tap->mutex);
      // Recorded before the shell is told, so the entry is there by the time the shell acts on the
      // drag.
      m_tap->drags.push_back(event);
    }
    m_inner.drag(event);
  }
  bool pointer_button(const platform::PointerButtonEvent& event) override { return m_inner.pointer_button(event); }
  void web_process_terminated(platform::TerminationReason reason) override { m_inner.web_process_terminated(reason); }
  void load_committed(const std::string& url) override { m_inner.load_committed(url); }
  void load_finished() override { m_inner.load_finished(); }
  void load_failed(const platform::LoadFailure& failure) override { m_inner.load_failed(failure); }
  void responsiveness_changed(bool responsive) override { m_inner.responsiveness_changed(responsive); }
  void network_changed(bool available) override { m_inner.network_changed(available); }
  void page_replaced() override { m_inner.page_replaced(); }
  bool print_requested() override { return m_inner.print_requested(); }
  void person_gesture() override { m_inner.person_gesture(); }
  bool fullscreen_requested() override { return m_inner.fullscreen_requested(); }
  void fullscreen_left() override { m_inner.fullscreen_left(); }
  void notification_permission_requested(const std::string& origin, bool other_origin_frame,
                                         std::function<void(platform::PermissionAnswer)> answer) override {
    m_inner.notification_permission_requested(origin, other_origin_frame, std::move(answer));
  }
  bool notification_requested(const platform::PageNotification& n) override {
    return m_inner.notification_requested(n);
  }
  void notification_closed(std::uint64_t id) override { m_inner.notification_closed(id); }
  void notification_clicked(std::uint64_t id) override { m_inner.notification_clicked(id); }
  platform::FindBarTexts find_bar_texts() const override { return m_inner.find_bar_texts(); }
  std::string find_matches_text(std::optional<unsigned> count) const override {
    return m_inner.find_matches_text(count);
  }

 private:
  std::shared_ptr<WebViewTap> m_tap;
  platform::WebViewEvents& m_inner;
};

}  // namespace detail

inline std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> WebViewTap::wrapper(
    std::shared_ptr<WebViewTap> tap) {
  // Both lambdas share ownership of the tap, so it lives as long as either the platform or the
  // test needs it.
  return [tap](std::unique_ptr<platform::Platform> inner) -> std::unique_ptr<platform::Platform> {
    return std::make_unique<EventTapPlatform>(
        std::move(inner), [tap](platform::WebViewEvents& events) -> std::unique_ptr<platform::WebViewEvents> {
          return std::make_unique<detail::TapEvents>(tap, events);
        });
  };
}

}  // namespace kelmora::test
