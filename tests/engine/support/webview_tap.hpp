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

 private:
  std::shared_ptr<WebViewTap> m_tap;
  std::string m_uri;
  std::shared_ptr<platform::SchemeResponder> m_inner;
};

class TapEvents final : public platform::WebViewEvents {
 public:
  TapEvents(std::shared_ptr<WebViewTap> tap, platform::WebViewEvents& inner) : m_tap(std::move(tap)), m_inner(inner) {}
  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    if (scheme == "shell") responder = std::make_shared<TapResponder>(m_tap, request.uri, std::move(responder));
    m_inner.scheme_request(scheme, std::move(request), std::move(responder));
  }
  void script_message(std::string text) override { m_inner.script_message(std::move(text)); }
  void drag(const platform::DragEvent& event) override {
    {
      std::lock_guard lock(m_tap->mutex);
      m_tap->drags.push_back(event);
    }
    m_inner.drag(event);
  }
  void web_process_terminated() override { m_inner.web_process_terminated(); }

 private:
  std::shared_ptr<WebViewTap> m_tap;
  platform::WebViewEvents& m_inner;
};

class TapPlatform final : public platform::Platform {
 public:
  TapPlatform(std::unique_ptr<platform::Platform> inner, std::shared_ptr<WebViewTap> tap)
      : m_inner(std::move(inner)), m_tap(std::move(tap)) {}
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
    m_events.push_back(std::make_unique<TapEvents>(m_tap, events));
    return m_inner->create_webview(window, attributes, *m_events.back());
  }
  Expected<void> install_menu(const platform::MenuBar& menu) override { return m_inner->install_menu(menu); }
  std::optional<std::string> engine_version() const override { return m_inner->engine_version(); }

 private:
  std::unique_ptr<platform::Platform> m_inner;
  std::shared_ptr<WebViewTap> m_tap;
  std::vector<std::unique_ptr<TapEvents>> m_events;
};

}  // namespace detail

inline std::function<std::unique_ptr<platform::Platform>(std::unique_ptr<platform::Platform>)> WebViewTap::wrapper(
    std::shared_ptr<WebViewTap> tap) {
  return [tap](std::unique_ptr<platform::Platform> inner) -> std::unique_ptr<platform::Platform> {
    return std::make_unique<detail::TapPlatform>(std::move(inner), tap);
  };
}

}  // namespace kelmora::test
