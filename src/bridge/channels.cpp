/*
 * Turns a command's messages into scripts that call a numbered page callback. Channel::send gives
 * a message the next index, then writes its data into the script or leaves it in ChannelDataQueue
 * for the script to fetch by data id. A channel holds its page directory and queue by reference,
 * so both must outlive it.
 */
#include "bridge/channels.hpp"

#include "bridge/page_scripts.hpp"
#include "support/strings.hpp"

namespace kelmora::bridge {

std::uint32_t ChannelDataQueue::push(const std::string& webview_label, ChannelMessage message) {
  std::lock_guard lock(m_mutex);
  auto& pending = m_pending[webview_label];
  // Ids only wrap after four billion messages; even then an id still waiting
  // to be fetched is never reused.
  while (pending.contains(m_next_id)) ++m_next_id;
  // The counter is shared by all labels: if a push for one view gets 0, the next push gets 1 even
  // for another view.
  const std::uint32_t id = m_next_id++;
  pending.emplace(id, std::move(message));
  return id;
}

std::optional<ChannelMessage> ChannelDataQueue::take(const std::string& webview_label, std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  const auto view = m_pending.find(webview_label);
  if (view == m_pending.end()) return std::nullopt;
  const auto entry = view->second.find(id);
  if (entry == view->second.end()) return std::nullopt;
  ChannelMessage message = std::move(entry->second);
  view->second.erase(entry);
  // The label's entry goes with its last message, so a view that has fetched everything leaves no
  // empty map behind.
  if (view->second.empty()) m_pending.erase(view);
  return message;
}

void ChannelDataQueue::drop(const std::string& webview_label) {
  std::lock_guard lock(m_mutex);
  m_pending.erase(webview_label);
}

std::size_t ChannelDataQueue::size(const std::string& webview_label) const {
  std::lock_guard lock(m_mutex);
  const auto view = m_pending.find(webview_label);
  return view == m_pending.end() ? 0 : view->second.size();
}

std::string ChannelId::to_string() const { return std::string(kChannelPrefix) + std::to_string(callback); }

Expected<ChannelId> parse_channel_id(const nlohmann::json& value) {
  // Built before the type check because both kinds of refusal quote it. The replace handler keeps
  // dump from throwing on invalid UTF-8.
  const std::string shown = value.is_string() ? value.get<std::string>()
                                              : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto refuse = [&](std::string_view detail) {
    return Error("InvalidChannel", "invalid channel value `" + shown + "`: " + std::string(detail) + "; expected `" +
                                       std::string(kChannelPrefix) + "` followed by the callback id");
  };
  if (!value.is_string()) return refuse("invalid channel string");
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kChannelPrefix)) return refuse("invalid channel string");
  // From `__CHANNEL__:7` only `7` is left, giving ChannelId{7}, which to_string turns back into
  // the same text.
  text.remove_prefix(kChannelPrefix.size());
  const auto callback = strings::parse_decimal_u32(text);
  if (!callback) return refuse("invalid channel ID");
  return ChannelId{*callback};
}

std::string run_callback_script(std::uint32_t id, std::string_view value) {
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

Channel::Channel(ChannelId id, std::string webview_label, PageDirectory& pages, ChannelDataQueue& queue)
    : m_id(id), m_webview_label(std::move(webview_label)), m_pages(pages), m_queue(queue) {}

void Channel::send_json(std::string json_text) { send(ChannelMessage::json(std::move(json_text))); }
void Channel::send_raw(std::string bytes) { send(ChannelMessage::raw(std::move(bytes))); }

void Channel::send(ChannelMessage message) {
  std::lock_guard lock(m_mutex);
  // Taken before the route is chosen, so inline messages, queued messages and the close share one
  // sequence. A queued message may arrive after a later inline one; its index still shows its
  // place.
  const std::string index = std::to_string(m_next_index++);
  std::string script;
  // JSON of 8191 bytes goes inline and 8192 is queued; raw bytes go inline up to 1023.
  if (message.kind == ChannelMessage::Kind::Json && message.data.size() <= kMaxInlineJson) {
    script = run_callback_script(m_id.callback, "{ message: " + message.data + ", index: " + index + " }");
  } else if (message.kind == ChannelMessage::Kind::Raw && message.data.size() < kMinQueuedRaw) {
    std::string bytes = "[";
    for (std::size_t i = 0; i < message.data.size(); ++i) {
      if (i) bytes += ',';
      // The cast keeps bytes above 127 positive where char is signed: 0x01 0xFF becomes `[1,255]`.
      bytes += std::to_string(static_cast<unsigned char>(message.data[i]));
    }
    bytes += ']';
    script =
        run_callback_script(m_id.callback, "{ message: new Uint8Array(" + bytes + ").buffer, index: " + index + " }");
  } else {
    // Queued before the script is evaluated, so the message is already waiting when the page asks
    // for it.
    const std::uint32_t data_id = m_queue.push(m_webview_label, std::move(message));
    script = "window.__SHELL_INTERNALS__.invoke('" + std::string(kFetchChannelDataCommand) + "', null, { headers: { '" +
             std::string(kChannelIdHeader) + "': '" + std::to_string(data_id) + "' } }).then((response) => " +
             run_callback_script(m_id.callback, "{ message: response, index: " + index + " }") +
             ").catch(console.error)";
  }
  m_pages.evaluate(m_webview_label, std::move(script));
}

void Channel::close() {
  std::lock_guard lock(m_mutex);
  const std::string index = std::to_string(m_next_index++);
  m_pages.evaluate(m_webview_label, run_callback_script(m_id.callback, "{ end: true, index: " + index + " }"));
}

}  // namespace kelmora::bridge
