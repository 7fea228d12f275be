/*
 * Covers how a channel carries messages to a page. Small messages travel inside the script that is
 * evaluated in the web view. Larger ones are parked in a queue under a data id, and the script
 * tells the page to fetch them with a command. The tests record the scripts instead of running
 * them, then take the parked data directly or through the dispatcher, and every message has to
 * keep its index so the page can restore the order.
 */
#include "bridge/channels.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/dispatch.hpp"
#include "bridge/page_scripts.hpp"

namespace kelmora::bridge {
namespace {

using ::testing::ElementsAre;

// Stands in for the real web views: scripts are stored with their target label, in the order they
// were sent, and nothing is executed.
class RecordingPages : public PageDirectory {
 public:
  std::vector<PageRef> pages() const override { return {{"main", "main"}}; }
  void evaluate(const std::string& webview_label, std::string script) override {
    evaluated.emplace_back(webview_label, std::move(script));
  }
  std::vector<std::pair<std::string, std::string>> evaluated;
};

TEST(ChannelDataQueue, KeepsDataPerWebViewUntilTakenOrDropped) {
  ChannelDataQueue queue;
  const auto a = queue.push("main", ChannelMessage::json("[1]"));
  // The length is given because the text begins with a zero byte and would otherwise be read as
  // empty.
  const auto b = queue.push("main", ChannelMessage::raw(std::string("\0\1", 2)));
  const auto c = queue.push("other", ChannelMessage::json("2"));
  EXPECT_NE(a, b);
  EXPECT_EQ(queue.size("main"), 2u);

  // Another web view cannot take what is queued for this one.
  EXPECT_FALSE(queue.take("other", a));
  EXPECT_EQ(queue.take("main", b), ChannelMessage::raw(std::string("\0\1", 2)));
  EXPECT_FALSE(queue.take("main", b));  // taken once only

  // Dropping removes what "main" has left, here the entry a, while the entry of "other" survives
  // and can be taken below.
  queue.drop("main");
  EXPECT_FALSE(queue.take("main", a));
  EXPECT_EQ(queue.size("main"), 0u);
  EXPECT_EQ(queue.take("other", c), ChannelMessage::json("2"));
}

TEST(ChannelIds, ParseTheTextAndTheNumberSeparately) {
  EXPECT_EQ(parse_channel_id("__CHANNEL__:12").value(), ChannelId{12});
  // 4294967295 is the largest 32-bit unsigned value. One more is listed below as an invalid ID and
  // must not wrap around to 0.
  EXPECT_EQ(parse_channel_id("__CHANNEL__:4294967295").value(), ChannelId{4294967295u});
  EXPECT_EQ(ChannelId{12}.to_string(), "__CHANNEL__:12");

  // The prefix is checked first: a wrong prefix or a value that is not a string gives "invalid
  // channel string". Once the prefix fits, a missing, negative, non-numeric or too large number
  // gives "invalid channel ID".
  const struct {
    nlohmann::json value;
    const char* detail;
  } invalid[] = {
      {"__channel__:12", "invalid channel string"},
      {"12", "invalid channel string"},
      {12, "invalid channel string"},
      {nullptr, "invalid channel string"},
      {"__CHANNEL__:", "invalid channel ID"},
      {"__CHANNEL__:x", "invalid channel ID"},
      {"__CHANNEL__:-1", "invalid channel ID"},
      {"__CHANNEL__:4294967296", "invalid channel ID"},
  };
  for (const auto& c : invalid) {
    const auto parsed = parse_channel_id(c.value);
    ASSERT_FALSE(parsed.ok()) << c.value;
    EXPECT_THAT(parsed.error().message, ::testing::HasSubstr(c.detail)) << c.value;
  }
  // A string value is quoted in the message without its JSON quotation marks.
  EXPECT_EQ(parse_channel_id("__CHANNEL__:x").error().message,
            "invalid channel value `__CHANNEL__:x`: invalid channel ID; expected `__CHANNEL__:` followed by the "
            "callback id");
  EXPECT_EQ(parse_channel_id(12).error().message,
            "invalid channel value `12`: invalid channel string; expected `__CHANNEL__:` followed by the callback id");
}

// The channel is declared last because it is constructed from the page directory and the queue,
// and members are initialised in order of declaration.
class ChannelSend : public ::testing::Test {
 protected:
  RecordingPages pages;
  ChannelDataQueue queue;
  Channel channel{ChannelId{42}, "main", pages, queue};

  // Needs at least one earlier send, as back() on an empty vector is undefined.
  const std::string& last_script() const { return pages.evaluated.back().second; }

  // The two quotation marks count towards the size, which must therefore be at least 2: 8191 gives
  // 8189 letters between them.
  static std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }
  // The callback id 42 is that of the fixture's channel. The data id names the queue entry and the
  // index gives the message's place, and the two numbers advance separately.
  static std::string fetch_script(std::uint32_t data_id, int index) {
    return "window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers: { "
           "'Shell-Channel-Id': '" +
           std::to_string(data_id) +
           "' } }).then((response) => window.__SHELL_INTERNALS__.runCallback(42, { message: response, index: " +
           std::to_string(index) + " })).catch(console.error)";
  }
};

TEST_F(ChannelSend, DeliversSmallMessagesInsideTheScriptWithRisingIndexes) {
  channel.send_json("{\"a\":1}");
  EXPECT_EQ(last_script(), "window.__SHELL_INTERNALS__.runCallback(42, { message: {\"a\":1}, index: 0 })");
  // Bytes must be written as unsigned numbers. Where char is signed, 0xff would otherwise come out
  // as -1 instead of 255.
  channel.send_raw(std::string("\x00\x7f\xff", 3));
  EXPECT_EQ(last_script(),
            "window.__SHELL_INTERNALS__.runCallback(42, { message: new Uint8Array([0,127,255]).buffer, index: 1 })");
  // The end marker uses up an index as well, so the page can tell whether messages that precede it
  // are still on their way.
  channel.close();
  EXPECT_EQ(last_script(), "window.__SHELL_INTERNALS__.runCallback(42, { end: true, index: 2 })");
  EXPECT_EQ(pages.evaluated.size(), 3u);
  EXPECT_EQ(pages.evaluated.front().first, "main");
  EXPECT_EQ(queue.size("main"), 0u);
}

// Both limits are tested on either side: 8191 and 8192 bytes for JSON, 1023 and 1024 for raw data.
TEST_F(ChannelSend, QueuesJsonFrom8192BytesAndRawFrom1024) {
  const std::string inline_json = json_of_size(8191);
  channel.send_json(inline_json);
  EXPECT_EQ(last_script(), "window.__SHELL_INTERNALS__.runCallback(42, { message: " + inline_json + ", index: 0 })");
  EXPECT_EQ(queue.size("main"), 0u);

  const std::string queued_json = json_of_size(8192);
  channel.send_json(queued_json);
  ASSERT_EQ(queue.size("main"), 1u);
  // Taken as a copy, because last_script() refers into a vector that later sends enlarge and may
  // reallocate.
  const std::string first_fetch = last_script();

  const std::string inline_raw(1023, 'x');
  channel.send_raw(inline_raw);
  // 120 is the character code of x, so the bytes are in the script itself and the queue has not
  // grown.
  EXPECT_TRUE(last_script().find("new Uint8Array([120,120,") != std::string::npos);
  EXPECT_EQ(queue.size("main"), 1u);

  channel.send_raw(std::string(1024, 'y'));
  ASSERT_EQ(queue.size("main"), 2u);
  const std::string second_fetch = last_script();

  // A fresh queue hands out data ids from 0; the message indexes run on.
  const std::uint32_t first_id = 0, second_id = 1;
  // The inline JSON used index 0, so this one has index 1. The inline raw message then used 2,
  // which gives the second fetch index 3 although its data id is 1.
  EXPECT_EQ(first_fetch, fetch_script(first_id, 1));
  EXPECT_EQ(second_fetch, fetch_script(second_id, 3));
  EXPECT_EQ(queue.take("main", first_id), ChannelMessage::json(queued_json));
  EXPECT_EQ(queue.take("main", second_id), ChannelMessage::raw(std::string(1024, 'y')));
}

TEST_F(ChannelSend, TheFetchCommandHandsOutQueuedDataOnce) {
  // Uses the program's own grant table with a remote address, so the fetch has to succeed without
  // a grant.
  CommandAuthority authority(build_permission_catalogue(), build_grant_table());
  GroupRegistry groups;
  ASSERT_TRUE(groups.register_group(make_channel_group(queue), nullptr).ok());
  CommandDispatch dispatch(authority, groups);

  // 9000 and 2000 bytes lie above their limits, so both messages are queued and receive the ids 0
  // and 1.
  channel.send_json(json_of_size(9000));
  channel.send_raw(std::string(2000, '\0'));
  ASSERT_EQ(queue.size("main"), 2u);

  // The handler captures a local vector by reference, so the reply has to arrive before dispatch()
  // returns. With no reply the count check fails and a default response is returned, so front() is
  // not called on an empty vector.
  auto fetch = [&](const std::string& webview, std::uint32_t id) {
    InvokeRequest request;
    request.cmd = std::string(kFetchChannelDataCommand);
    request.url = *url::parse("https://drevanta.com/kelmora/");
    request.headers = {{"Shell-Channel-Id", std::to_string(id)}};
    std::vector<InvokeResponse> replies;
    dispatch.dispatch({webview, "main"}, std::move(request),
                      Responder([&](InvokeResponse r) { replies.push_back(std::move(r)); }));
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? InvokeResponse{} : replies.front();
  };
  // Data ids are handed out from 0 by a fresh queue.
  EXPECT_EQ(fetch("other", 0).payload, InvokeResponse::error_message("data not found").payload);
  // Still available: the refused attempt from the web view "other" must not have consumed the
  // entry.
  const InvokeResponse json = fetch("main", 0);
  EXPECT_EQ(json.kind, InvokeResponse::Kind::Json);
  EXPECT_EQ(json.payload, json_of_size(9000));
  const InvokeResponse raw = fetch("main", 1);
  EXPECT_EQ(raw.kind, InvokeResponse::Kind::Raw);
  EXPECT_EQ(raw.payload, std::string(2000, '\0'));
  EXPECT_EQ(fetch("main", 0).payload, InvokeResponse::error_message("data not found").payload);
}

}  // namespace
}  // namespace kelmora::bridge
