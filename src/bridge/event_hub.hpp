#pragma once
// Page events: the shell's side of the listeners that pages register, and the
// delivery of published events to them.
//
// Thread rule: every member may be called from any thread. Scripts are handed
// to the PageDirectory after the hub's lock is released.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/events.hpp"
#include "bridge/page_directory.hpp"
#include "support/result.hpp"

namespace kelmora::bridge {

class ChannelDataQueue;

inline constexpr std::string_view kInvalidEventNameMessage =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// ASCII letters and digits, "-", "/", ":" and "_" only.
bool is_valid_event_name(std::string_view name);
// The check every `event` command makes on its event name.
Expected<void> check_event_name(std::string_view name);

nlohmann::json event_target_to_json(const EventTarget& target);
Expected<EventTarget> event_target_from_json(const nlohmann::json& value);

// Whether an event addressed to `address` reaches a listener of `listener`:
// a listener of "Any" hears everything; an address of "Any" reaches everyone;
// "App" reaches "App"; a labelled address reaches the listeners of the same
// kind and label and the "AnyLabel" listeners of that label; "AnyLabel" and
// "WebviewWindow" addresses reach every labelled listener of their label.
bool address_accepts(const EventTarget& address, const EventTarget& listener);

// The page script that delivers one event to the listeners `ids`. `event` must
// be a valid event name (it stands between single quotes unchanged).
std::string event_dispatch_call(std::string_view event, const nlohmann::json& payload,
                                const std::vector<std::uint32_t>& ids);
// The page script that records listener `id` in the page's listener registry.
std::string listen_script(std::string_view event, std::uint32_t id, const EventTarget& target,
                          std::uint32_t handler_id);
// The page script that removes the callback of listener `id`.
std::string unlisten_script(std::string_view event, std::uint32_t id);

class EventHub final : public EventPublisher {
 public:
  explicit EventHub(PageDirectory& pages) : m_pages(pages) {}

  // Delivers to every web view that has listeners for exactly this name; an
  // invalid name reaches nobody.
  void publish(std::string_view event, const nlohmann::json& payload,
               const std::optional<EventTarget>& target = std::nullopt) override;

  // What the `listen` command does once allowed: takes the next listener id,
  // records it, registers it in the page and returns it.
  Expected<std::uint32_t> listen(const std::string& webview_label, std::string_view event, const EventTarget& target,
                                 std::uint32_t handler_id);
  // What the `unlisten` command does once allowed.
  Expected<void> unlisten(const std::string& webview_label, std::string_view event, std::uint32_t id);

  // Drops every listener record of a web view that went away.
  void forget_webview(const std::string& webview_label);

  // The ids recorded for a web view and event name, ascending.
  std::vector<std::uint32_t> listener_ids(const std::string& webview_label, std::string_view event) const;

 private:
  PageDirectory& m_pages;
  mutable std::mutex m_mutex;
  // web view label -> event name -> listener id -> target
  std::map<std::string, std::map<std::string, std::map<std::uint32_t, EventTarget>, std::less<>>, std::less<>>
      m_listeners;
  std::uint32_t m_next_id = 0;
};

// Everything the bridge keeps for a web view that went away: its listener
// records and its queued channel data.
void forget_webview(const std::string& webview_label, EventHub& events, ChannelDataQueue& queue);

}  // namespace kelmora::bridge
