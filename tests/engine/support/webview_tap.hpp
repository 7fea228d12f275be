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
#include "engine/support/forwarding_events.hpp"
#include "platform/platform.hpp"

namespace kelmora::test {

struct WebViewTap {
  std::mutex mutex;
  std::vector<std::pair<std::string, platform::SchemeResponse>> shell_responses;  // URI, response
  std::vector<platform::DragEvent> drags;

  static std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> wrapper(
      std::shared_ptr<WebViewTap> tap);
};

namespace detail {

class TapResponder final : public platform::SchemeResponder {
 public:
  TapResponder(std::shared_ptr<WebViewTap> tap, std::string uri, std::shared_ptr<platform::SchemeResponder> inner)
      : m_tap(std::move(tap)), m_uri(std::move(uri)), m_inner(std::move(inner)) {}
  void respond(platform::SchemeResponse response) override {
    {
      std::lock_guard lock(m_tap->mutex);
      m_tap->shell_responses.emplace_back(m_uri, response);
    }
    m_inner->respond(std::move(response));
  }
  void fail() override { m_inner->fail(); }

 private:
  std::shared_ptr<WebViewTap> m_tap;
  std::string m_uri;
  std::shared_ptr<platform::SchemeResponder> m_inner;
};

class TapEvents final : public ForwardingWebViewEvents {
 public:
  TapEvents(std::shared_ptr<WebViewTap> tap, platform::WebViewEvents& inner)
      : ForwardingWebViewEvents(inner), m_tap(std::move(tap)) {}
  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    if (scheme == "shell") responder = std::make_shared<TapResponder>(m_tap, request.uri, std::move(responder));
    ForwardingWebViewEvents::scheme_request(scheme, std::move(request), std::move(responder));
  }
  void drag(const platform::DragEvent& event) override {
    {
      std::lock_guard lock(m_tap->mutex);
      m_tap->drags.push_back(event);
    }
    ForwardingWebViewEvents::drag(event);
  }

 private:
  std::shared_ptr<WebViewTap> m_tap;
};

}  // namespace detail

inline std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> WebViewTap::wrapper(
    std::shared_ptr<WebViewTap> tap) {
  return [tap](std::unique_ptr<platform::Platform> inner) -> std::unique_ptr<platform::Platform> {
    return std::make_unique<EventTapPlatform>(
        std::move(inner), [tap](platform::WebViewEvents& events) -> std::unique_ptr<platform::WebViewEvents> {
          return std::make_unique<detail::TapEvents>(tap, events);
        });
  };
}

}  // namespace kelmora::test
