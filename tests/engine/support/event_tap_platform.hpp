#pragma once
// A backend that forwards every call to the real one, except that each web
// view's events pass through an object the test makes (to record what the
// engine delivered before the shell sees it).

#include <functional>
#include <memory>
#include <vector>

#include "engine/support/forwarding_platform.hpp"
#include "platform/platform.hpp"

namespace kelmora::test {

class EventTapPlatform final : public ForwardingPlatform {
 public:
  using Wrap = std::function<std::unique_ptr<platform::WebViewEvents>(platform::WebViewEvents& inner)>;

  EventTapPlatform(std::unique_ptr<platform::Platform> inner, Wrap wrap)
      : ForwardingPlatform(std::move(inner)), m_wrap(std::move(wrap)) {}

  Expected<std::unique_ptr<platform::NativeWebView>> create_webview(platform::NativeWindow& window,
                                                                    const platform::WebViewAttributes& attributes,
                                                                    platform::WebViewEvents& events) override {
    // Kept for the life of the backend, which outlives every web view.
    m_events.push_back(m_wrap(events));
    return ForwardingPlatform::create_webview(window, attributes, *m_events.back());
  }

 private:
  Wrap m_wrap;
  std::vector<std::unique_ptr<platform::WebViewEvents>> m_events;
};

}  // namespace kelmora::test
