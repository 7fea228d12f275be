/*
 * Hands each backend call to an owned inner backend and returns its result unchanged. Wrappers can
 * be stacked, since one forwarding backend may own another. A derived class overrides a call, does
 * its own part and calls the base method to reach the real backend.
 */
#pragma once
// A backend that forwards every call to another one; test backends derive
// from it and override the calls they watch or change.

#include <functional>
#include <memory>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::test {

class ForwardingPlatform : public platform::Platform {
 public:
  // Takes over the inner backend, which must not be null because the methods use it without a
  // check.
  explicit ForwardingPlatform(std::unique_ptr<platform::Platform> inner) : m_inner(std::move(inner)) {}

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
    // The inner backend gets the very `events` object passed in, so an override that wants to
    // listen passes its own object to this method instead.
    return m_inner->create_webview(window, attributes, events);
  }
  Expected<void> install_menu(const platform::MenuBar& menu) override { return m_inner->install_menu(menu); }
  std::optional<std::string> engine_version() const override { return m_inner->engine_version(); }
  TimerId start_timer(std::chrono::milliseconds delay, std::function<void()> task) override {
    return m_inner->start_timer(delay, std::move(task));
  }
  void cancel_timer(TimerId id) override { m_inner->cancel_timer(id); }
  std::vector<std::string> languages() const override { return m_inner->languages(); }
  platform::RenderingFacts rendering_facts() const override { return m_inner->rendering_facts(); }
  std::optional<std::string> website_data_folder(const platform::WebViewAttributes& attributes) const override {
    return m_inner->website_data_folder(attributes);
  }

 private:
  // Released with the base part, which comes after the members of a derived class are gone.
  std::unique_ptr<platform::Platform> m_inner;
};

}  // namespace kelmora::test
