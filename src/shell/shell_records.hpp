#pragma once
// Internal to the shell: the records behind each window and web view, which
// receive what the native objects report.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "bridge/extra_buttons.hpp"
#include "bridge/transport.hpp"
#include "content/local_content.hpp"
#include "shell/desktop_texts.hpp"
#include "shell/edit_history.hpp"
#include "shell/fullscreen_gate.hpp"
#include "shell/notifications.hpp"
#include "shell/page_keys.hpp"
#include "shell/page_policy.hpp"
#include "shell/recovery.hpp"
#include "shell/shell.hpp"
#include "shell/shell_detail.hpp"
#include "shell/texts.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace kelmora::shell {

struct Shell::WindowRecord final : platform::WindowEvents {
  WindowRecord(Shell& s, config::WindowDescription sp)
      : shell(s), description(std::move(sp)), label(description.label) {}

  // Defined in shell.cpp, where the web view records are complete.
  platform::CloseDecision close_requested() override;
  void destroyed() override {
    if (native) shell.m_notifications->window_gone(native.get());
    if (abandoned) return;
    shell.window_destroyed(*this);
  }
  void resized(platform::PhysicalSize inner) override {
    shell.m_services.events.publish("shell://resize", detail::size_json(inner), detail::window_target(label));
    shell.m_services.delegate.window_event(label, "resized", nullptr);
  }
  void moved(platform::PhysicalPosition outer) override {
    shell.m_services.events.publish("shell://move", {{"x", outer.x}, {"y", outer.y}}, detail::window_target(label));
    shell.m_services.delegate.window_event(label, "moved", nullptr);
  }
  void focus_changed(bool focused) override {
    if (native) shell.m_notifications->window_focused(native.get(), focused);
    shell.m_services.events.publish(focused ? "shell://focus" : "shell://blur", nullptr, detail::window_target(label));
    shell.m_services.delegate.window_event(label, focused ? "focused" : "unfocused", nullptr);
  }
  void scale_changed(double scale_factor, platform::PhysicalSize inner) override {
    shell.m_services.events.publish("shell://scale-change",
                                    {{"scaleFactor", scale_factor}, {"size", detail::size_json(inner)}},
                                    detail::window_target(label));
    shell.m_services.delegate.window_event(label, "scale-factor-changed", nullptr);
  }
  void theme_changed(platform::Theme theme) override {
    shell.m_services.events.publish("shell://theme-changed", theme == platform::Theme::Dark ? "dark" : "light",
                                    detail::window_target(label));
    shell.m_services.delegate.window_event(label, "theme-changed", nullptr);
  }

  Shell& shell;
  config::WindowDescription description;
  std::string label;
  std::unique_ptr<platform::NativeWindow> native;
  std::vector<std::unique_ptr<WebViewRecord>> webviews;
  ResourceTable resources;
  bool abandoned = false;  // creation failed: its destruction is no event
};

struct Shell::WebViewRecord final : platform::WebViewEvents {
  WebViewRecord(Shell& s, std::string l, std::string w) : shell(s), label(std::move(l)), window_label(std::move(w)) {}
  ~WebViewRecord() override { shell.m_notifications->view_gone(label); }

  void scheme_request(const std::string& scheme, platform::SchemeRequest request,
                      std::shared_ptr<platform::SchemeResponder> responder) override {
    if (scheme == "shell" && content) {
      // Only the address of a request matters here; one too large to be
      // read is refused with the same text the ipc scheme gives.
      const auto limits = input_limits();
      if (auto oversize = bridge::oversize_of(request, limits); oversize != platform::SchemeRequest::Oversize::None) {
        if (responder) content->refuse(bridge::oversize_message(oversize, limits), *responder);
        return;
      }
      content->handle(std::move(request), std::move(responder));
    } else if (scheme == "ipc" && ipc_scheme) {
      ipc_scheme->handle(std::move(request), std::move(responder));
    }
  }
  void script_message(std::string text, std::shared_ptr<platform::ScriptReplier> replier) override {
    // The engine does not say which frame posted; the page's address stands
    // for it (the bridge scripts run in the main frame only). The engine
    // exposes the "ipc" handler to every frame, cross-origin iframes
    // included, so a message may come from a frame whose origin differs from
    // that address. What keeps such a frame out is the invoke key, which
    // lives only in the main frame's bridge scripts: without it a message is
    // refused before its origin is ever classified. And since the address is
    // only a stand-in, a script message never counts as the local page.
    if (ipc_message && replier)
      ipc_message->handle(text, native ? native->current_url() : std::string(), reply_through(std::move(replier)));
  }
  void oversized_script_message(std::shared_ptr<platform::ScriptReplier> replier) override {
    if (ipc_message && replier) ipc_message->refuse_oversized(reply_through(std::move(replier)));
  }
  static bridge::IpcMessageHandler::Evaluate reply_through(std::shared_ptr<platform::ScriptReplier> replier) {
    return [replier = std::move(replier)](std::string script) { replier->reply(std::move(script)); };
  }
  platform::InputLimits input_limits() const override {
    platform::InputLimits limits = bridge::request_limits();
    limits.address_bytes = recovery::kMaxAddressBytes;
    return limits;
  }
  void drag(const platform::DragEvent& event) override {
    // The pointer in the view's own points, origin top left: each coordinate
    // rounded toward zero and kept within the 32-bit signed range.
    auto coordinate = [](double v) -> double {
      constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      if (std::isnan(v)) return 0;
      return std::clamp(std::trunc(v), lo, hi);
    };
    const nlohmann::json position = {{"x", coordinate(event.x)}, {"y", coordinate(event.y)}};
    // A path that is not valid UTF-8 cannot be written as event data: the
    // whole event is dropped.
    auto paths = [&]() -> std::optional<nlohmann::json> {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& p : event.paths) {
        if (url::to_valid_utf8(p) != p) return std::nullopt;
        list.push_back(p);
      }
      return list;
    };
    nlohmann::json payload;
    std::string_view name;
    switch (event.kind) {
      case platform::DragEvent::Kind::Enter:
      case platform::DragEvent::Kind::Drop: {
        auto list = paths();
        if (!list) {
          log::error("path contains invalid UTF-8 characters");
          return;
        }
        name = event.kind == platform::DragEvent::Kind::Enter ? "shell://drag-enter" : "shell://drag-drop";
        payload = {{"paths", *list}, {"position", position}};
        break;
      }
      case platform::DragEvent::Kind::Over:
        name = "shell://drag-over";
        payload = {{"position", position}};
        break;
      case platform::DragEvent::Kind::Leave:
        name = "shell://drag-leave";
        payload = nullptr;
        break;
    }
    shell.m_services.events.publish(name, payload, detail::window_target(window_label));
    shell.m_services.delegate.webview_event(label, name.substr(8));
  }
  platform::Verdict navigation_requested(const std::string& url) override { return policy::navigation(url); }
  platform::Verdict new_window_requested() override { return policy::new_window(); }
  platform::Verdict response_received(const platform::ResponseDescription& response) override {
    return policy::response(response);
  }
  platform::Verdict download_requested() override { return policy::download(); }
  platform::PermissionDecision permission_requested(const platform::PermissionRequest& request) override {
    return policy::permission(request, texts::language_for(shell.m_services.platform.languages()));
  }
  std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items) override {
    return policy::context_menu(items);
  }
  bool print_requested() override {
    // window.print() in any frame, or borrowed from one, is the same request
    // as the bridge's print command and gets the same refusal through the
    // same authority. The engine's own dialog never shows: printing is the
    // shell's job, and the shell prints only through that command.
    bridge::InvokeRequest request;
    request.cmd = "plugin:webview|print";
    if (native) {
      if (auto page_url = url::parse(native->current_url())) request.url = std::move(*page_url);
    }
    request.body = nlohmann::json::object();
    // The engine does not say which frame asked: like a script message, the
    // page's address stands in for it and never counts as the local page.
    request.channel = bridge::InvokeRequest::Channel::Message;
    shell.m_services.dispatch.dispatch(bridge::PageRef{label, window_label}, std::move(request),
                                       bridge::Responder([](const bridge::InvokeResponse&) {}));
    return false;
  }
  void person_gesture(Gesture gesture) override {
    // Escape is how the person leaves full screen, never a reason to enter
    // it.
    if (gesture != Gesture::EscapeKey) fullscreen.gesture();
    // A modifier alone enters nothing: it is how Ctrl+W and Ctrl+Q begin,
    // and the engine would count it as the person's use of the page. Nor do
    // the shell's own keys (F5, Ctrl+F): a reload key would otherwise make
    // every page it reloads one the person has used.
    if (gesture != Gesture::ModifierKey && gesture != Gesture::ShellKey) used_by_person = true;
  }
  bool fullscreen_requested() override { return fullscreen.request(); }
  void fullscreen_left() override { fullscreen.left(); }
  bool pointer_button(const platform::PointerButtonEvent& event) override {
    if (!bridge::is_extra_button(event.button)) return false;
    if (auto page_event = bridge::extra_button_event(extra_buttons, event); page_event && native)
      native->evaluate_script(bridge::extra_button_script(*page_event), {});
    return true;
  }
  void web_process_terminated(platform::TerminationReason reason) override {
    // Start again from a reload of the current page, unless the page keeps
    // crashing (recovery.hpp).
    if (!native || !shell.find_window(window_label)) {
      log::error("failed to get window");
      return;
    }
    if (recovery) recovery->terminated(reason);
  }
  void load_committed(const std::string& url) override {
    // Listener records and queued channel data belonged to the page that
    // was replaced; the new page starts with none.
    shell.m_services.forget_page(label);
    fullscreen.page_replaced();
    used_by_person = false;
    if (recovery) recovery->committed(url);
  }
  void load_finished() override {
    if (recovery) recovery->finished();
  }
  void load_failed(const platform::LoadFailure& failure) override {
    if (recovery) recovery->failed(failure);
  }
  void responsiveness_changed(bool responsive) override {
    if (recovery) recovery->responsiveness_changed(responsive);
  }
  void network_changed(bool available) override {
    if (recovery) recovery->network_changed(available);
  }
  notifications::NotificationService::View notification_view() const {
    auto* window = shell.find_window(window_label);
    return {label, native.get(), window ? window->native.get() : nullptr, data_folder};
  }
  void notification_permission_requested(const std::string& origin, bool other_origin_frame,
                                         std::function<void(platform::PermissionAnswer)> answer) override {
    shell.m_notifications->permission_requested(notification_view(), origin, other_origin_frame, std::move(answer));
  }
  bool notification_requested(const platform::PageNotification& notification) override {
    return shell.m_notifications->requested(notification_view(), notification);
  }
  void notification_closed(std::uint64_t id) override { shell.m_notifications->closed(notification_view(), id); }
  void notification_clicked(std::uint64_t id) override { shell.m_notifications->clicked(notification_view(), id); }
  platform::FindBarTexts find_bar_texts() const override {
    return shell::find_bar_texts(texts::language_for(shell.m_services.platform.languages()));
  }
  std::string find_matches_text(std::optional<unsigned> count) const override {
    return shell::find_matches_text(texts::language_for(shell.m_services.platform.languages()), count,
                                    default_page_keys().find.max_match_count);
  }
  platform::PageKeys page_keys() const override { return default_page_keys(); }
  std::unique_ptr<platform::FieldHistory> find_field_history() const override {
    return std::make_unique<EditHistory>();
  }
  // The engine's own reload: the page's beforeunload runs first and may ask
  // the person to keep its changes, as for any navigation.
  void reload_key_pressed() override {
    if (native) native->reload();
  }
  // A reload or navigation the shell did not start as a close: the same
  // rule as for a close. A page the person never used holds nothing of
  // theirs and goes on unasked; one they used gets the shell's question.
  void page_asks_to_stay(platform::LeaveKind kind, std::function<void(platform::LeaveChoice)> choice) override {
    if (!native || !used_by_person) {
      choice(platform::LeaveChoice::Leave);
      return;
    }
    const auto& config = shell.m_services.config;
    native->ask_leave(leave_question(texts::language_for(shell.m_services.platform.languages()),
                                     config.productName.value_or(config.identifier), kind),
                      std::move(choice));
  }

  Shell& shell;
  std::string label;
  std::string window_label;
  std::unique_ptr<platform::NativeWebView> native;
  bridge::ExtraButtonState extra_buttons;
  std::unique_ptr<content::LocalContentHandler> content;
  std::unique_ptr<bridge::IpcSchemeHandler> ipc_scheme;
  std::unique_ptr<bridge::IpcMessageHandler> ipc_message;
  std::unique_ptr<recovery::RecoveryController> recovery;
  FullscreenGate fullscreen;
  // The person has pressed a key (not a modifier alone), a button or the
  // touch screen in the current document: only then may it hold a close.
  bool used_by_person = false;
  ResourceTable resources;
  std::optional<std::string> data_folder;  // its website data, where kept
};

}  // namespace kelmora::shell
