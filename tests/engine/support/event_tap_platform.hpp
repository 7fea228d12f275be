#pragma once
// A backend that forwards every call to the real one, except that each web
// view's events pass through an object the test makes (to record what the
// engine delivered before the shell sees it).

#include <functional>
#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::test {

class EventTapPlatform final : public platform::Platform {
 public:
  using Wrap = std::function<std::unique_ptr<platform::WebViewEvents>(platform::WebViewEvents& inner)>;

  EventTapPlatform(std::unique_ptr<platform::Platform> inner, Wrap wrap)
      : m_inner(std::move(inner)), m_wrap(std::move(wrap)) {}

  Expected<platform::InstanceClaim> claim_instance() override { return m_inner->claim_instance(); }
  void run(platform::AppEvents& events) override { m_inner->run(events); }
  void stop() override { m_inner->stop(); }
  bool post(std::function<void()> task) override { return m_inner->post(std::move(task)); }
  void activate() override { m_inner->activate(); }
  std::vector<platform::Monitor> monitors() const override { return m_inner->monitors(); }
  Expected<std::unique_ptr<platform::NativeWindow>> create_window(const platform::WindowAttributes& attributes,
                                                                  platform::WindowEvents& events) override {
    return m_inner->create_window(attributes, events);
  }
  Expected<std::unique_ptr<platform::NativeWebView>> create_webview(platform::NativeWindow& window,
                                                                    const platform::WebViewAttributes& attributes,
                                                                    platform::WebViewEvents& events) override {
    // Kept for the life of the backend, which outlives every web view.
    m_events.push_back(m_wrap(events));
    return m_inner->create_webview(window, attributes, *m_events.back());
  }
  Expected<void> install_menu(const platform::MenuBar& menu) override { return m_inner->install_menu(menu); }
  std::optional<std::string> engine_version() const override { return m_inner->engine_version(); }

 private:
  std::unique_ptr<platform::Platform> m_inner;
  Wrap m_wrap;
  std::vector<std::unique_ptr<platform::WebViewEvents>> m_events;
};

}  // namespace kelmora::test
