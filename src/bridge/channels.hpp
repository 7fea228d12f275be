#pragma once
// Channels: a stream of messages from one command to a page callback, and the
// queue of messages too large to be delivered inside a script.
//
// A message that fits is delivered at once by evaluating a `runCallback` call
// in the page. A larger one waits in the web view's entry of the channel data
// queue, and the page is told to fetch it with the channel-data fetch command,
// which takes it out of the queue (see groups.hpp).
//
// Thread rule: everything here may be used from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/page_directory.hpp"
#include "support/result.hpp"

namespace kelmora::bridge {

// The fetch command itself (kFetchChannelDataCommand) is declared with the page
// scripts that send it, in page_scripts.hpp.
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Largest JSON message delivered inside the script, and the size from which raw
// bytes go through the queue.
inline constexpr std::size_t kMaxInlineJson = 8191;
inline constexpr std::size_t kMinQueuedRaw = 1024;

struct ChannelMessage {
  enum class Kind { Json, Raw };
  Kind kind = Kind::Json;
  std::string data;  // JSON text or raw bytes

  static ChannelMessage json(std::string text) { return {Kind::Json, std::move(text)}; }
  static ChannelMessage raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
  bool operator==(const ChannelMessage&) const = default;
};

// Per web view label: data id to one pending message.
class ChannelDataQueue {
 public:
  // Stores `message` for the web view under a fresh data id and returns it.
  std::uint32_t push(const std::string& webview_label, ChannelMessage message);
  // Removes and returns the message `id` of the web view, if queued.
  std::optional<ChannelMessage> take(const std::string& webview_label, std::uint32_t id);
  // Drops everything queued for the web view (it went away).
  void drop(const std::string& webview_label);
  std::size_t size(const std::string& webview_label) const;

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::map<std::uint32_t, ChannelMessage>> m_pending;
  std::uint32_t m_next_id = 0;
};

// `__CHANNEL__:<callback id>`.
struct ChannelId {
  std::uint32_t callback = 0;
  std::string to_string() const;
  bool operator==(const ChannelId&) const = default;
};

// Reads a channel id from a command argument. A value of the wrong form gives
//   invalid channel value `<value>`: <detail>; expected `__CHANNEL__:` followed by the callback id
// where <value> is the string itself (other JSON values as their JSON text) and
// <detail> is "invalid channel string" when the text part is wrong and
// "invalid channel ID" when the number part is.
Expected<ChannelId> parse_channel_id(const nlohmann::json& value);

// The page script that hands `value` (a JavaScript expression) to callback `id`.
std::string run_callback_script(std::uint32_t id, std::string_view value);

// One channel: sends messages, in order, to its page callback.
class Channel {
 public:
  Channel(ChannelId id, std::string webview_label, PageDirectory& pages, ChannelDataQueue& queue);

  // `json_text` must be one JSON value.
  void send_json(std::string json_text);
  void send_raw(std::string bytes);
  // Tells the page that no message follows.
  void close();

  const ChannelId& id() const { return m_id; }

 private:
  void send(ChannelMessage message);

  ChannelId m_id;
  std::string m_webview_label;
  PageDirectory& m_pages;
  ChannelDataQueue& m_queue;
  std::mutex m_mutex;  // keeps index order and evaluation order the same
  std::uint32_t m_next_index = 0;
};

}  // namespace kelmora::bridge
