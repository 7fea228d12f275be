/*
 * Tests the two ways a page's invoke call reaches the native dispatch, scheme requests and script
 * messages, and the scripts that carry replies back. The fixtures wire a real handler to a
 * recording sink, so a test takes a valid request, spoils one part, sends it, and then looks at
 * both ends: what the sink received and what the page side got. A sink with an answer set replies
 * inside dispatch; without one it keeps the responder, and the call stays open. The sink and its
 * records last for a whole test, so loops over cases clear them before expecting an empty sink.
 * The last tests call callback_script directly and need no fixture.
 */
#include "bridge/transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelmora::bridge {
namespace {

using nlohmann::json;
using platform::SchemeRequest;
using platform::SchemeResponse;

// Records what reaches the dispatch and answers with `answer` when set.
class RecordingSink : public RequestSink {
 public:
  // Runs inside the handler's call, on the caller's thread. The request is recorded before the
  // reply goes out, and a responder without an answer is moved to `pending`, where the test can
  // use it later.
  void dispatch(const PageRef& page, InvokeRequest request, Responder responder) override {
    pages.push_back(page);
    requests.push_back(std::move(request));
    if (answer)
      responder.respond(*answer);
    else
      pending.push_back(std::move(responder));
  }
  // Stays set after use: later dispatches give the same reply until the test assigns another one.
  std::optional<InvokeResponse> answer;
  std::vector<PageRef> pages;
  std::vector<InvokeRequest> requests;
  std::vector<Responder> pending;
};

// Plays the platform's side of one scheme request. Replies and failures are recorded under a lock
// because a reply may come from another thread; the public fields are read without it, so a test
// joins that thread first.
class RecordingResponder : public platform::SchemeResponder {
 public:
  void respond(SchemeResponse response) override {
    std::lock_guard lock(m_mutex);
    responses.push_back(std::move(response));
  }
  void fail() override {
    std::lock_guard lock(m_mutex);
    ++failures;
  }
  // The count goes up before the size check, so a refused read counts as well. A body of exactly
  // `limit` bytes is handed out; one byte more gives nullopt.
  std::optional<std::string> read_body(std::size_t limit) override {
    ++body_reads;
    if (body.size() > limit) return std::nullopt;
    return body;
  }
  std::vector<SchemeResponse> responses;
  int failures = 0;
  // What the page sent as the body, and how often the handler read it.
  std::string body;
  int body_reads = 0;

 private:
  std::mutex m_mutex;
};

// Compares names byte for byte, case included, and returns the first match. An absent header gives
// nullopt, which differs from a header with an empty value.
std::optional<std::string> header(const SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return std::nullopt;
}

// send() runs this on the replies it collects, so failures and preflights are held to the same two
// headers as successes. A browser hides a header such as Shell-Response from a page of another
// origin unless it is exposed.
void expect_cors(const SchemeResponse& response) {
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Shell-Response");
}

// The text the JSON reader gives for `text`.
std::string json_parser_error(const std::string& text) {
  // Taking the text from the library itself lets the expected messages follow its wording instead
  // of repeating it in literals.
  try {
    const json parsed = json::parse(text);
    // Text that parses cannot serve as a malformed case, so the test is marked as failed and the
    // empty result only lets it run on.
    ADD_FAILURE() << "expected a parse error, got " << parsed.dump();
    return {};
  } catch (const json::exception& e) {
    return e.what();
  }
}

// Returns the key by value so that it can initialise a fixture member. That rules out ASSERT_TRUE,
// which works only in functions returning void.
InvokeKey make_key() {
  auto key = InvokeKey::generate();
  EXPECT_TRUE(key.ok());
  return std::move(*key);
}

// A wrong-key report on standard error whose clock the test moves.
struct ReportOnStandardError {
  // Stands still until a test moves it. The wrong-key tests add two seconds before sending, and
  // then expect one line for that key.
  std::chrono::steady_clock::time_point now{};
  // Both the clock and the output are passed in. The clock lambda holds `this`, so the struct has
  // to stay where it was built. The output uses stderr because that is what gtest's CaptureStderr
  // collects.
  WrongKeyReport report{[this] { return now; },
                        [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }};
};

// The argument of a console.error(...) script.
std::string console_error_text(const std::string& script) {
  const std::string prefix = "console.error(";
  // EXPECT_EQ does not stop the function, so the next line tests the prefix again before cutting.
  // Only the first 200 characters are printed, since a script can be very long.
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script.substr(0, 200);
  if (script.rfind(prefix, 0) != 0 || script.back() != ')') return {};
  // Cuts the prefix and the closing bracket. For console.error("x"), 18 characters, that is 18 -
  // 14 - 1 = 3 characters from position 14: the quoted x. Parsing it as JSON undoes the escaping.
  const auto argument = json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
  return argument.is_string() ? argument.get<std::string>() : std::string();
}

// The key with its last character changed.
std::string near_miss(const std::string& key) {
  // The length stays the same, so only a comparison that reaches the last character can tell the
  // two apart. A key ending in 'a' gets 'b' and any other ending gets 'a', so the result differs
  // in both cases. The key must not be empty.
  std::string other = key;
  other.back() = other.back() == 'a' ? 'b' : 'a';
  return other;
}

// A request with the body its responder hands out.
struct Post : SchemeRequest {
  // Not part of what the handler receives: send() hands it to the responder, and the handler gets
  // it only by calling read_body.
  std::string body;
};

// gtest builds a new fixture for each test, so key, sink and handler are not shared between tests.
// Within one test `body_reads` and `failures` add up over the calls of send(), and a loop that
// checks them per case has to reset them.
class SchemeHandlerTest : public ::testing::Test {
 protected:
  // Passes all the checks as it stands, so a test that changes one thing knows the cause of a
  // refusal. The default address decodes to plugin:webview|print (%3A is a colon, %7C a bar). The
  // callback ids 11 and 12 differ so that swapped ids would show.
  Post valid_post(std::string uri = "ipc://localhost/plugin%3Awebview%7Cprint") const {
    Post request;
    request.method = "POST";
    request.uri = std::move(uri);
    request.headers = {
        {"Content-Type", "application/json"},
        {"Shell-Invoke-Key", key.text()},
        {"Origin", "http://127.0.0.1:8080"},
        {"Shell-Callback", "11"},
        {"Shell-Error", "12"},
    };
    request.body = R"({"a":1})";
    return request;
  }

  // Removes every entry with exactly this name before adding the new one, so no duplicate is left
  // and the changed header moves to the end. nullopt only removes; an empty string leaves a header
  // that is present but empty.
  static void set_header(SchemeRequest& request, const std::string& name, std::optional<std::string> value) {
    auto& headers = request.headers;
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }),
                  headers.end());
    if (value) headers.emplace_back(name, *value);
  }

  // Returns the replies that arrived while handle() ran. An accepted request gives an empty list
  // when the sink has no answer set, because the sink still holds the responder. A test that waits
  // for a later reply calls handle() itself.
  std::vector<SchemeResponse> send(SchemeRequest request, std::string body = {}) {
    auto responder = std::make_shared<RecordingResponder>();
    responder->body = std::move(body);
    handler.handle(std::move(request), responder);
    for (const auto& response : responder->responses) expect_cors(response);
    body_reads += responder->body_reads;
    failures += responder->failures;
    return responder->responses;
  }
  // Takes the body out first and then passes on only the SchemeRequest part, so the body can reach
  // the handler through read_body alone. The second argument selects the other overload.
  std::vector<SchemeResponse> send(Post request) {
    std::string body = std::move(request.body);
    return send(static_cast<SchemeRequest&&>(request), std::move(body));
  }

  // Sends `request` and expects the plain-text failure `status`/`message`
  // without any dispatch.
  void expect_failure(Post request, std::uint16_t status, const std::string& message) {
    auto responses = send(std::move(request));
    // A failed ASSERT leaves only this helper, not the test that called it; it keeps the lines
    // below from indexing an empty list.
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, status);
    EXPECT_EQ(header(responses[0], "Content-Type"), "text/plain");
    EXPECT_EQ(responses[0].body, message);
    EXPECT_FALSE(header(responses[0], "Shell-Response"));
    // Looks at everything the sink has recorded in this test, so a test that had a request
    // accepted earlier must clear `requests` before calling this.
    EXPECT_TRUE(sink.requests.empty());
  }

  InvokeKey key = make_key();
  int body_reads = 0;  // over every request sent
  int failures = 0;    // requests ended with a network error
  RecordingSink sink;
  bool alive = true;
  PageRef page{"main", "main"};
  ReportOnStandardError err;
  // Declared last because members are built in the order of declaration, and the handler takes the
  // key, page, sink and report from above. The lambda reads `alive` when it is called, so a test
  // can close the web view after the handler exists.
  IpcSchemeHandler handler{key, page, [this] { return alive; }, sink, err.report};
};

TEST_F(SchemeHandlerTest, PreflightIsAnsweredWithoutDispatch) {
  // Carries no key, origin or callback. A browser's preflight only names the page's custom headers
  // and leaves out their values, so it has to be answered before those are checked.
  SchemeRequest request;
  request.method = "OPTIONS";
  request.uri = "ipc://localhost/anything";
  auto responses = send(request);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  EXPECT_EQ(responses[0].body, "");
  EXPECT_EQ(header(responses[0], "Access-Control-Allow-Headers"), "*");
  EXPECT_TRUE(sink.requests.empty());
}

TEST_F(SchemeHandlerTest, OnlyPostAndOptionsAreAllowed) {
  // The lower-case "post" and the empty method show that the name is compared exactly. The rest of
  // the request is valid, so the method alone causes the 405.
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post", ""}) {
    SCOPED_TRACE(method);
    auto request = valid_post();
    request.method = method;
    expect_failure(request, 405, "only POST and OPTIONS are allowed");
  }
}

TEST_F(SchemeHandlerTest, PostForAClosedWebViewFails) {
  alive = false;
  expect_failure(valid_post(), 500, "failed to acquire webview reference");
}

TEST_F(SchemeHandlerTest, MalformedRequestsFailWithTheFirstCheckInOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;  // nullopt removes
    std::string message;
    // Left unset for header faults: the body of valid_post() then stays, and the loop expects that
    // it is not read.
    std::optional<std::string> body = std::nullopt;
  };
  // A control character in the middle. The header is there but is not accepted as text, which
  // gives a different message from a missing one.
  const std::string bad = "bad\x01value";
  // The content type is parsed first but its support is judged last: "json" does not parse and
  // wins over a missing key, while text/plain parses and loses to a bad Shell-Error. The message
  // shows the parsed form of the type, so the space after the semicolon in the charset case is
  // gone.
  const Case cases[] = {
      // The content type is read before the key, the key before the origin,
      // and so on; a case with two faults shows which one is reported.
      {"unparseable type", {{"Content-Type", "json"}, {"Shell-Invoke-Key", std::nullopt}}, "unknown content type"},
      {"no key", {{"Shell-Invoke-Key", std::nullopt}, {"Origin", std::nullopt}}, "missing Shell-Invoke-Key header"},
      {"key bytes", {{"Shell-Invoke-Key", bad}}, "Shell-Invoke-Key header value must be a string"},
      {"no origin", {{"Origin", std::nullopt}, {"Shell-Callback", std::nullopt}}, "missing Origin header"},
      {"origin bytes", {{"Origin", "http://127.0.0.1\x7f"}}, "Origin header value must be a string"},
      {"origin not a URL", {{"Origin", "127.0.0.1:8080"}}, "Origin header is not a valid URL"},
      {"no callback",
       {{"Shell-Callback", std::nullopt}, {"Shell-Error", std::nullopt}},
       "missing Shell-Callback header"},
      {"callback bytes", {{"Shell-Callback", "1\xc3\xa9"}}, "Shell-Callback header value must be a string"},
      {"callback text",
       {{"Shell-Callback", "-7"}, {"Shell-Error", "x"}},
       "Shell-Callback header value must be a numeric string"},
      {"no error", {{"Shell-Error", std::nullopt}}, "missing Shell-Error header"},
      {"error bytes", {{"Shell-Error", bad}}, "Shell-Error header value must be a string"},
      {"error text",
       {{"Shell-Error", "x"}, {"Content-Type", "text/plain"}},
       "Shell-Error header value must be a numeric string"},
      {"text body", {{"Content-Type", "text/plain"}}, "content type text/plain is not implemented"},
      {"json with parameters",
       {{"Content-Type", "application/json; charset=utf-8"}},
       "content type application/json;charset=utf-8 is not implemented"},
      {"bad json", {}, json_parser_error("{\"a\":"), "{\"a\":"},
      {"invalid UTF-8 in json", {}, json_parser_error("\"\xff\""), "\"\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto request = valid_post();
    for (const auto& [name, value] : c.headers) set_header(request, name, value);
    if (c.body) request.body = *c.body;
    expect_failure(request, 500, c.message);
    // Only the last two cases bring their own body. The others fail on a header, and a count of 1
    // there would mean that the body was fetched before the headers were accepted.
    EXPECT_EQ(body_reads, c.body ? 1 : 0) << "only the body's own faults need it read";
    body_reads = 0;
  }
}

TEST_F(SchemeHandlerTest, RequestsBeyondTheLimitsAreRefusedWithTheirSize) {
  using Oversize = SchemeRequest::Oversize;
  // The limits are compared with plain numbers, 64 KiB and 1 MiB, because the messages below
  // contain them too; changing a limit means changing both.
  const auto limits = request_limits();
  EXPECT_EQ(limits.uri_bytes, 65536u);
  EXPECT_EQ(limits.header_bytes, 65536u);
  EXPECT_EQ(limits.body_bytes, 1048576u);
  EXPECT_EQ(limits.message_length, 1048576u);
  const std::string uri_message = "request address is longer than 65536 bytes";
  const std::string header_message = "request headers are larger than 65536 bytes";
  const std::string body_message = "request body is larger than 1048576 bytes";
  // The bridge's own headers of valid_post(), names and values together.
  std::size_t own_headers = 0;
  // No separators are counted. With the 5 bytes of the name "X-Big" taken off as well, a value of
  // 65536 - own_headers - 5 bytes brings the list to exactly 65536.
  for (const auto& [name, value] : valid_post().headers) own_headers += name.size() + value.size();
  const std::string prefix = "ipc://localhost/";
  struct Case {
    const char* what;
    std::function<void(Post&)> change;
    std::optional<std::string> message;  // nullopt: dispatched as usual
  };
  const Case cases[] = {
      // What the backend reports without copying: nothing else is looked at,
      // not even a missing or wrong key.
      {"backend: address",
       [](Post& r) {
         // The inner braces fill the SchemeRequest base with method, address, headers and the
         // oversize mark; the outer string is the body of Post. The mark alone has to bring the
         // refusal, as the address here is empty.
         r = Post{{"POST", "", {}, Oversize::Uri}, ""};
       },
       uri_message},
      {"backend: headers",
       [](Post& r) {
         r = Post{{"POST", "", {}, Oversize::Headers}, ""};
       },
       header_message},
      // What a backend copied whole: measured again here.
      {"address at the limit", [&](Post& r) { r.uri = prefix + std::string(65536 - prefix.size(), 'a'); },
       std::nullopt},
      {"address one byte longer", [&](Post& r) { r.uri = prefix + std::string(65537 - prefix.size(), 'a'); },
       uri_message},
      {"headers at the limit",
       [&](Post& r) { r.headers.emplace_back("X-Big", std::string(65536 - own_headers - 5, 'h')); }, std::nullopt},
      {"headers one byte larger",
       [&](Post& r) { r.headers.emplace_back("X-Big", std::string(65537 - own_headers - 5, 'h')); }, header_message},
      {"body at the limit",
       [](Post& r) {
         // Under the JSON type a megabyte of 'b' would fail to parse; as raw bytes it is
         // dispatched, so the case tests the size alone.
         set_header(r, "Content-Type", "application/octet-stream");
         r.body.assign(1048576, 'b');
       },
       std::nullopt},
      {"body one byte larger", [](Post& r) { r.body.assign(1048577, 'b'); }, body_message},
      // The body is read only with the key: without one the headers answer.
      {"body one byte larger, no key",
       [](Post& r) {
         set_header(r, "Shell-Invoke-Key", std::nullopt);
         r.body.assign(1048577, 'b');
       },
       "missing Shell-Invoke-Key header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases at a limit leave a request behind, and expect_failure() wants the sink empty.
    sink.requests.clear();
    auto request = valid_post();
    c.change(request);
    if (c.message) {
      expect_failure(std::move(request), 500, *c.message);
    } else {
      EXPECT_EQ(send(std::move(request)).size(), 0u);  // the sink holds the reply
      EXPECT_EQ(sink.requests.size(), 1u);
    }
  }

  // With a wrong key a body of any size gets no reply, as any wrong key:
  // the answer says nothing about the key beyond what every wrong key says.
  auto wrong = valid_post();
  set_header(wrong, "Shell-Invoke-Key", near_miss(key.text()));
  wrong.body.assign(1048577, 'b');
  // send() adds to this counter, so it starts from zero for the one request that follows.
  failures = 0;
  EXPECT_EQ(send(std::move(wrong)).size(), 0u);
  EXPECT_EQ(failures, 1);

  // The method is still answered first, and a closed web view before sizes.
  auto options = Post{{"OPTIONS", "", {}, Oversize::Uri}, ""};
  auto responses = send(options);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  expect_failure(Post{{"GET", "", {}, Oversize::Uri}, ""}, 405, "only POST and OPTIONS are allowed");
  // Together with the cases above this fixes the order of the checks: method, live web view, size
  // of address and headers, header values, and the body last.
  alive = false;
  expect_failure(Post{{"POST", "", {}, Oversize::Uri}, ""}, 500, "failed to acquire webview reference");
}

// A page, a frame or a worker can send a body the engine cannot read without
// ending the process (a Blob, a File, a form holding one). Only the bridge
// knows the key, and it never sends such a body: the body is read only once
// the key was accepted, and at most once.
TEST_F(SchemeHandlerTest, TheBodyIsReadOnlyWithTheKey) {
  struct Case {
    const char* what;
    std::function<void(Post&)> change;
    int reads;
  };
  // The right key is needed but not enough: a missing Origin or a type that is not supported also
  // ends the request before its body is fetched.
  const Case cases[] = {
      {"the key", [](Post&) {}, 1},
      {"a wrong key", [&](Post& r) { set_header(r, "Shell-Invoke-Key", near_miss(key.text())); }, 0},
      {"no key", [](Post& r) { set_header(r, "Shell-Invoke-Key", std::nullopt); }, 0},
      {"an empty key", [](Post& r) { set_header(r, "Shell-Invoke-Key", ""); }, 0},
      {"no origin", [](Post& r) { set_header(r, "Origin", std::nullopt); }, 0},
      {"a type never read", [](Post& r) { set_header(r, "Content-Type", "multipart/form-data; boundary=x"); }, 0},
      {"a GET", [](Post& r) { r.method = "GET"; }, 0},
      {"a preflight", [](Post& r) { r.method = "OPTIONS"; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter in the fixture is a running sum, and the loop compares it case by case.
    body_reads = 0;
    auto request = valid_post();
    c.change(request);
    send(std::move(request));
    EXPECT_EQ(body_reads, c.reads);
  }
}

TEST(Utf16Length, CountsWhatThePageCounted) {
  // JavaScript's string length counts UTF-16 units, not bytes or characters: "caf\xc3\xa9" is 5
  // bytes but 4 units, and the four bytes of the emoji are 2. In broken text the bytes count
  // singly, so an emoji cut after three bytes gives 3.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"caf\xc3\xa9", 4},
      {"\xe2\x82\xac", 1},
      {"\xf0\x9f\x98\x80", 2},  // outside the basic plane: a surrogate pair
      {"\xff", 1},              // invalid bytes count one each
      {"\xe2\x82", 2},          // a cut sequence
      {"\xc0\x80", 2},          // an overlong form
      {"\xf0\x9f\x98", 3},
  };
  for (const auto& [text, units] : cases) EXPECT_EQ(utf16_length(text), units) << json(text).dump();
}

TEST_F(SchemeHandlerTest, CallbackIdsAreDecimalUnsigned32BitNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> id;
  };
  // One leading plus and leading zeros are accepted, so 007 gives 7. The largest id is 4294967295,
  // which is 2^32 - 1; one more is refused and does not wrap to 0. Spaces, a second sign,
  // hexadecimal and fractions are refused as well.
  const Case cases[] = {
      {"7", 7},
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"-7", {}},
      {"4294967296", {}},
      {"99999999999999999999999", {}},
      {"", {}},
      {" 7", {}},
      {"7 ", {}},
      {"7a", {}},
      {"+", {}},
      {"++7", {}},
      {"+-7", {}},
      {"0x7", {}},
      {"7.0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    sink.requests.clear();
    auto request = valid_post();
    set_header(request, "Shell-Callback", c.text);
    if (!c.id) {
      expect_failure(request, 500, "Shell-Callback header value must be a numeric string");
      continue;
    }
    send(request);
    ASSERT_EQ(sink.requests.size(), 1u);
    EXPECT_EQ(sink.requests[0].callback, *c.id);
    // The error id keeps the 12 of valid_post(), so the two headers are read independently.
    EXPECT_EQ(sink.requests[0].error, 12u);
  }
}

TEST_F(SchemeHandlerTest, BodyFollowsTheContentType) {
  // The length is given because the first byte is zero, and a plain literal would make an empty
  // string. The bytes are neither valid UTF-8 nor JSON, so they can only arrive unchanged if
  // nothing tries to parse them.
  const std::string bytes("\x00\x01\xff{", 4);
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    // Comparing variants also compares which alternative is held, so raw bytes in place of JSON
    // would fail the test.
    std::variant<json, RawBytes> expected;
  };
  // Without a type the body is taken as raw bytes. Type names match in any case and with spaces
  // around them. An empty JSON body becomes an empty object, although the JSON reader itself would
  // reject empty text.
  const Case cases[] = {
      {std::nullopt, bytes, RawBytes(bytes)},
      {"application/octet-stream", bytes, RawBytes(bytes)},
      {"Application/Octet-Stream", bytes, RawBytes(bytes)},
      // A value with forbidden bytes counts as if it were missing.
      {"application/json\x01", bytes, RawBytes(bytes)},
      {"application/json", "", json::object()},
      {"APPLICATION/JSON", "[1,\"x\"]", json::array({1, "x"})},
      {" application/json ", "null", json(nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type.value_or("(none)"));
    sink.requests.clear();
    auto request = valid_post();
    set_header(request, "Content-Type", c.content_type);
    request.body = c.body;
    send(request);
    ASSERT_EQ(sink.requests.size(), 1u);
    EXPECT_EQ(sink.requests[0].body, c.expected);
  }
}

TEST_F(SchemeHandlerTest, CommandIsTheDecodedPath) {
  struct Case {
    const char* uri;
    const char* cmd;
  };
  // Escaped and plain forms give the same command. Query and fragment are cut off, while an
  // escaped slash stays part of the name. The byte %FF is not valid UTF-8 and becomes the
  // replacement character U+FFFD. An empty path is still dispatched, with an empty command.
  const Case cases[] = {
      {"ipc://localhost/plugin%3Awindow%7Cstart_dragging", "plugin:window|start_dragging"},
      {"ipc://localhost/plugin:webview|print", "plugin:webview|print"},
      {"ipc://localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch", "plugin:__SHELL_CHANNEL__|fetch"},
      {"ipc://localhost/my_command?x=1#y", "my_command"},
      {"ipc://localhost/a%2Fb", "a/b"},
      {"ipc://localhost/%E2%82%AC", "\xe2\x82\xac"},
      {"ipc://localhost/x%FFy", "x\xef\xbf\xbdy"},
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    sink.requests.clear();
    send(valid_post(c.uri));
    ASSERT_EQ(sink.requests.size(), 1u);
    EXPECT_EQ(sink.requests[0].cmd, c.cmd);
  }
}

TEST_F(SchemeHandlerTest, DispatchesTheWholeRequest) {
  auto request = valid_post();
  // A header that the checks do not ask for, added to see that the list arrives whole and in its
  // order, the bridge's own headers included.
  request.headers.emplace_back("Shell-Channel-Id", "5");
  const auto sent_headers = request.headers;
  send(request);
  ASSERT_EQ(sink.requests.size(), 1u);
  const auto& got = sink.requests[0];
  EXPECT_EQ(sink.pages[0].webview_label, "main");
  EXPECT_EQ(got.cmd, "plugin:webview|print");
  EXPECT_EQ(got.callback, 11u);
  EXPECT_EQ(got.error, 12u);
  // The request's URL comes from the Origin header; parsing it as a URL adds the root path, hence
  // the slash at the end.
  EXPECT_EQ(got.url.href(), "http://127.0.0.1:8080/");
  EXPECT_EQ(got.body, InvokeBody(json{{"a", 1}}));
  EXPECT_EQ(got.headers, sent_headers);
  EXPECT_EQ(got.invoke_key, key.text());
  EXPECT_EQ(got.channel, InvokeRequest::Channel::Scheme);
}

TEST_F(SchemeHandlerTest, TooDeepJsonBodyIsAnOrdinaryFailure) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Depth is reported ahead of syntax: 100000 opening braces are not valid JSON, yet they give the
  // nesting message. The largest body here has 200000 bytes, well below the body limit, so its
  // size is not what refuses it.
  for (const std::string& body : {nested(kMaxJsonNesting + 1), nested(100000), std::string(100000, '{')}) {
    auto request = valid_post();
    request.body = body;
    expect_failure(request, 500, json_nesting_message());
  }
  auto request = valid_post();
  // Exactly at the limit, to show that only the level beyond it is refused.
  request.body = nested(kMaxJsonNesting);
  send(request);
  ASSERT_EQ(sink.requests.size(), 1u);
}

TEST_F(SchemeHandlerTest, RepliesCarryTheOutcome) {
  struct Case {
    InvokeResponse answer;
    const char* content_type;
    const char* outcome;
  };
  // An error is sent with status 200 and the JSON type, just like a JSON result; the
  // Shell-Response header is what tells them apart.
  const Case cases[] = {
      {InvokeResponse::json(R"({"a":[1,2]})"), "application/json", "ok"},
      {InvokeResponse::raw(std::string("\x00\xff", 2)), "application/octet-stream", "ok"},
      {InvokeResponse::error_message("Command plugin:webview|print not allowed by ACL"), "application/json", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.payload);
    sink.answer = c.answer;
    auto responses = send(valid_post());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].status, 200);
    EXPECT_EQ(header(responses[0], "Content-Type"), c.content_type);
    EXPECT_EQ(header(responses[0], "Shell-Response"), c.outcome);
    EXPECT_EQ(responses[0].body, c.answer.payload);
  }
  // The sink still holds the error of the last case. Its text travels as a JSON string, so parsing
  // the body gives back the plain message.
  EXPECT_EQ(json::parse(send(valid_post())[0].body), "Command plugin:webview|print not allowed by ACL");
}

TEST_F(SchemeHandlerTest, ReplyMayComeLaterFromAnotherThread) {
  // Calls the handler directly, since send() would return before the late reply arrives.
  auto responder = std::make_shared<RecordingResponder>();
  handler.handle(valid_post(), responder);
  ASSERT_EQ(sink.pending.size(), 1u);
  EXPECT_TRUE(responder->responses.empty());
  // The thread answers through a copy of the responder and the original is used after the join, so
  // the rule of one answer has to hold across copies.
  std::thread([reply = sink.pending[0]] { reply.respond(InvokeResponse::json("1")); }).join();
  sink.pending[0].respond(InvokeResponse::json("2"));  // a second answer is ignored
  ASSERT_EQ(responder->responses.size(), 1u);
  EXPECT_EQ(responder->responses[0].body, "1");
  expect_cors(responder->responses[0]);
}

TEST_F(SchemeHandlerTest, WrongKeyEndsWithANetworkErrorAndOneLineOnStandardError) {
  const std::string other_key = make_key().text();
  // The first differs only in its last character, the second is the beginning of the right key,
  // and the third is a whole key made separately. They are all to be refused in the same way.
  for (const std::string& presented : {near_miss(key.text()), key.text().substr(0, 19), other_key}) {
    // With an answer ready, a request that was dispatched by mistake would leave a reply, and the
    // check for no responses would catch it.
    sink.answer = InvokeResponse::json("null");
    auto request = valid_post();
    set_header(request, "Shell-Invoke-Key", presented);
    err.now += std::chrono::seconds(2);
    ::testing::internal::CaptureStderr();
    auto responder = std::make_shared<RecordingResponder>();
    handler.handle(request, responder);
    // This local `err` hides the fixture's member for the rest of the loop body, so the clock has
    // to be moved above it.
    const std::string err = ::testing::internal::GetCapturedStderr();
    // No reply, and nothing left open either.
    EXPECT_TRUE(responder->responses.empty());
    EXPECT_EQ(responder->failures, 1);
    EXPECT_TRUE(sink.requests.empty());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("wrong invoke key"), std::string::npos) << err;
    // The line must contain neither the right key nor the one that was presented, as standard
    // error may end up in a log.
    EXPECT_EQ(err.find(key.text()), std::string::npos);
    EXPECT_EQ(err.find(presented), std::string::npos);
  }
  ::testing::internal::CaptureStderr();
  // The right key still works after the refusals, and it writes nothing to standard error.
  send(valid_post());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sink.requests.size(), 1u);
}

// ---- script message channel ----

class MessageHandlerTest : public ::testing::Test {
 protected:
  // The JSON library turns a braced list of pairs that start with a string into an object, so the
  // nested braces here are objects; a real list needs json::array. The ids 21 and 22 differ so
  // that swapped ids would show.
  json valid_message() const {
    return {{"cmd", "plugin:window|start_dragging"},
            {"callback", 21},
            {"error", 22},
            {"payload", {{"x", 1}}},
            {"options", {{"headers", {{"X-Extra", "yes"}}}, {"customProtocolIpcBlocked", true}}},
            {"__SHELL_INVOKE_KEY__", key.text()}};
  }

  // The frame's address is given beside the text, not inside it, and becomes the URL of the
  // request.
  void post(const std::string& text, const std::string& frame_url = "http://127.0.0.1:8080/app/") {
    handler.handle(text, frame_url, reply);
  }

  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex);
    return evaluated;
  }

  InvokeKey key = make_key();
  int body_reads = 0;  // over every request sent
  int failures = 0;    // requests ended with a network error
  RecordingSink sink;
  bool alive = true;
  std::mutex mutex;
  std::vector<std::string> evaluated;
  ReportOnStandardError err;
  // Plays the page: a script is stored instead of run, and scripts() reads it back. The mutex
  // covers both, as a reply may be given on another thread.
  IpcMessageHandler::Evaluate reply = [this](std::string script) {
    std::lock_guard lock(mutex);
    evaluated.push_back(std::move(script));
  };
  // Built from the members above and therefore declared after them. The flag is read through the
  // lambda when a message is handled, not when the handler is built.
  IpcMessageHandler handler{key, PageRef{"main", "main"}, [this] { return alive; }, sink, err.report};
};

TEST_F(MessageHandlerTest, BuildsTheRequestFromTheMessage) {
  post(valid_message().dump());
  EXPECT_TRUE(scripts().empty());
  ASSERT_EQ(sink.requests.size(), 1u);
  const auto& got = sink.requests[0];
  EXPECT_EQ(got.cmd, "plugin:window|start_dragging");
  EXPECT_EQ(got.callback, 21u);
  EXPECT_EQ(got.error, 22u);
  EXPECT_EQ(got.body, InvokeBody(json{{"x", 1}}));
  // Only the entries of options.headers arrive here. The scheme channel differs: its whole header
  // list is passed on, the key included.
  EXPECT_EQ(got.headers, (HeaderList{{"X-Extra", "yes"}}));
  EXPECT_EQ(got.url.href(), "http://127.0.0.1:8080/app/");
  EXPECT_EQ(got.invoke_key, key.text());
  EXPECT_EQ(got.channel, InvokeRequest::Channel::Message);
}

TEST_F(MessageHandlerTest, DeepOrHugeMessagesGiveAnOrdinaryCappedConsoleError) {
  const std::string deep = std::string(48000, '[') + std::string(48000, ']');
  std::string deep_object;
  // Five characters a level, so the finished text has 5 * 48000 + 1 + 48000 = 288001 characters.
  // That is far below the length limit, so the depth is what refuses it.
  for (int i = 0; i < 48000; ++i) deep_object += "{\"a\":";
  deep_object += "1" + std::string(48000, '}');
  auto nested = [&](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Pastes the message together as text, so that nested or very long values go in exactly as
  // written. `payload` and `header_value` are JSON texts and bring their own quotes; `key_text` is
  // plain and is quoted here.
  auto message_with = [&](const std::string& payload, const std::string& header_value, const std::string& key_text) {
    return R"({"cmd":"x","callback":1,"error":2,"payload":)" + payload + R"(,"options":{"headers":{"X-Value":)" +
           header_value + R"(}},"__SHELL_INVOKE_KEY__":)" + json(key_text).dump() + "}";
  };
  // Below the length limit, so that the parser meets them.
  const std::string big(kMaxMessageLength - 200, 'x');
  const struct {
    const char* what;
    std::string text;
    std::string starts;  // what the console error begins with
  } cases[] = {
      // A frame without the key: refused before the value is ever rendered.
      {"deep header value", message_with("null", deep_object, "no key"), json_nesting_message()},
      {"deep payload", message_with(deep, "\"v\"", key.text()), json_nesting_message()},
      {"just too deep", message_with(nested(kMaxJsonNesting + 1), "\"v\"", key.text()), json_nesting_message()},
      {"unterminated huge string", R"({"cmd":")" + big, "[json.exception.parse_error"},
      {"huge header value", message_with("null", "\"" + big + "\\u0001\"", key.text()),
       "invalid header in options.headers: \"X-Value\": \"xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex);
      evaluated.clear();
    }
    post(c.text);
    const auto got = scripts();
    ASSERT_EQ(got.size(), 1u);
    // Bounds the whole script, so a message close to the length limit cannot come back to the page
    // in full.
    EXPECT_LT(got[0].size(), 2 * kMaxEcho);
    const std::string text = console_error_text(got[0]);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    // Only the two huge cases are longer than `big`; their echo is cut, and the text has to say
    // how long the whole was.
    if (c.text.size() > big.size()) {
      EXPECT_NE(text.find("bytes in all)"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(sink.requests.empty());
  // A payload as deep as a scheme body may be is read and dispatched as usual.
  post(message_with(nested(kMaxJsonNesting), "\"v\"", key.text()));
  EXPECT_EQ(sink.requests.size(), 1u);
}

TEST_F(MessageHandlerTest, MessagesBeyondTheLengthLimitGetOneConsoleError) {
  const std::string error = "message is longer than 1048576 characters";
  EXPECT_EQ(oversized_message_error(), error);
  // Builds a valid message of exactly `units` UTF-16 units by filling its payload. `units` must
  // not be smaller than the message with an empty payload, or the unsigned subtraction below wraps
  // around.
  auto message_of_length = [&](std::size_t units, const std::string& filler) {
    auto message = valid_message();
    message["payload"] = "";
    const std::string base = message.dump();
    const std::size_t fill = units - utf16_length(base);
    std::string text = message.dump();
    // The 11 characters of "payload":" are skipped to land just inside the empty string. A filler
    // of one unit is repeated `fill` times; the emoji counts two, so it goes in fill / 2 times,
    // with one 'x' added when `fill` is odd.
    text.insert(text.find("\"payload\":\"") + 11, [&] {
      std::string out;
      for (std::size_t i = 0; i < fill / utf16_length(filler); ++i) out += filler;
      return out + std::string(fill % utf16_length(filler), 'x');
    }());
    EXPECT_EQ(utf16_length(text), units);
    return text;
  };
  const struct {
    const char* what;
    // A function rather than a text, because the first case has no message at all:
    // refuse_oversized() has to leave the same single error as a text that post() finds too long.
    std::function<void()> send;
    bool refused;
  } cases[] = {
      {"the backend's report", [&] { handler.refuse_oversized(reply); }, true},
      {"one character too long", [&] { post(message_of_length(kMaxMessageLength + 1, "x")); }, true},
      {"at the limit", [&] { post(message_of_length(kMaxMessageLength, "x")); }, false},
      // Characters, not bytes: twice the limit in bytes is still within it.
      {"two-byte characters at the limit", [&] { post(message_of_length(kMaxMessageLength, "\xc3\xa9")); }, false},
      {"pairs one unit too long", [&] { post(message_of_length(kMaxMessageLength + 2, "\xf0\x9f\x98\x80")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex);
      evaluated.clear();
    }
    sink.requests.clear();
    c.send();
    if (c.refused) {
      const auto got = scripts();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(console_error_text(got[0]), error);
      EXPECT_TRUE(sink.requests.empty());
    } else {
      EXPECT_TRUE(scripts().empty());
      EXPECT_EQ(sink.requests.size(), 1u);
    }
  }
  // Nothing for a web view that is gone.
  alive = false;
  {
    std::lock_guard lock(mutex);
    evaluated.clear();
  }
  handler.refuse_oversized(reply);
  post(message_of_length(kMaxMessageLength + 1, "x"));
  EXPECT_TRUE(scripts().empty());
}

TEST_F(MessageHandlerTest, OptionsMayBeAbsentOrEmpty) {
  // null counts the same as absent, both for the options themselves and for the headers inside
  // them. An empty headers object gives an empty list too.
  const json variants[] = {json(nullptr), json::object(), json{{"headers", nullptr}},
                           json{{"customProtocolIpcBlocked", false}}, json{{"headers", json::object()}}};
  auto absent = valid_message();
  absent.erase("options");
  post(absent.dump());
  for (const auto& options : variants) {
    auto message = valid_message();
    message["options"] = options;
    post(message.dump());
  }
  EXPECT_TRUE(scripts().empty());
  // One request for the message without options and one for each of the five variants.
  ASSERT_EQ(sink.requests.size(), 6u);
  for (const auto& request : sink.requests) EXPECT_TRUE(request.headers.empty());
}

TEST_F(MessageHandlerTest, MalformedMessageWritesOneConsoleError) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // empty: only check that it is a console error
  };
  // Starts from a new valid message, so the case has this one fault. The member is replaced as a
  // whole: a new "options" drops the headers that were in it.
  auto with = [&](const char* member, json value) {
    auto message = valid_message();
    message[member] = std::move(value);
    return message.dump();
  };
  auto without = [&](const char* member) {
    auto message = valid_message();
    message.erase(member);
    return message.dump();
  };
  // Replaces the header list with a single entry and leaves the rest of the options as they were.
  auto with_header = [&](const std::string& name, json value) {
    auto message = valid_message();
    message["options"]["headers"] = json{{name, std::move(value)}};
    return message.dump();
  };
  // Ids must be JSON integers here: "22" as text is refused, though the scheme channel reads its
  // ids from text, and so are -1, 1.5 and 4294967296, one past the largest. A refused header is
  // repeated as JSON, so a line break shows as \n and the number 5 has no quotes.
  const Case cases[] = {
      {"not JSON", "{cmd:", json_parser_error("{cmd:")},
      {"empty", "", json_parser_error("")},
      {"not an object", "[1]", "message must be a JSON object"},
      {"no cmd", without("cmd"), "message is missing the member cmd"},
      {"cmd not a string", with("cmd", 5), "message member cmd must be a string"},
      {"negative callback", with("callback", -1), "message member callback must be an unsigned 32-bit integer"},
      {"callback too big", with("callback", 4294967296u), "message member callback must be an unsigned 32-bit integer"},
      {"fractional error", with("error", 1.5), "message member error must be an unsigned 32-bit integer"},
      {"error as text", with("error", "22"), "message member error must be an unsigned 32-bit integer"},
      {"no payload", without("payload"), "message is missing the member payload"},
      {"options not an object", with("options", 5), "message member options must be an object or null"},
      {"headers as a list", with("options", {{"headers", json::array({json::array({"a", "b"})})}}),
       "message member options.headers must be an object"},
      {"header name", with_header("X Bad", "v"), R"(invalid header in options.headers: "X Bad": "v")"},
      {"header value bytes", with_header("X-Bad", "a\nb"), R"(invalid header in options.headers: "X-Bad": "a\nb")"},
      {"header value number", with_header("X-Bad", 5), R"(invalid header in options.headers: "X-Bad": 5)"},
      {"blocked flag", with("options", {{"customProtocolIpcBlocked", "yes"}}),
       "message member options.customProtocolIpcBlocked must be a boolean"},
      {"no key", without("__SHELL_INVOKE_KEY__"), "message is missing the member __SHELL_INVOKE_KEY__"},
      {"key not a string", with("__SHELL_INVOKE_KEY__", 7), "message member __SHELL_INVOKE_KEY__ must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(mutex);
      evaluated.clear();
    }
    post(c.text);
    const auto got = scripts();
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix = "console.error(";
    // These have to stop the test: without the prefix and the bracket, the cut below would take
    // the wrong part or throw.
    ASSERT_EQ(got[0].rfind(prefix, 0), 0u) << got[0];
    ASSERT_EQ(got[0].back(), ')');
    const auto argument = json::parse(got[0].substr(prefix.size(), got[0].size() - prefix.size() - 1));
    ASSERT_TRUE(argument.is_string());
    EXPECT_EQ(argument, c.message);
    EXPECT_TRUE(sink.requests.empty());
  }
}

TEST_F(MessageHandlerTest, ConsoleErrorNeverShowsTheKey) {
  // Cut off inside the key: the parser quotes what it last read.
  const std::string text = R"({"cmd":"x","__SHELL_INVOKE_KEY__":")" + key.text();
  post(text);
  const auto got = scripts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].find(key.text()), std::string::npos) << got[0];
  // Checks the premise: the reader's own error does quote the key. If it stopped doing so, the
  // check above would pass without proving anything.
  EXPECT_NE(json_parser_error(text).find(key.text()), std::string::npos) << "the case no longer shows the fault";
}

TEST_F(MessageHandlerTest, UnanswerableMessagesAreDropped) {
  // An answer is ready, so a message that was dispatched by mistake would also leave a script
  // behind.
  sink.answer = InvokeResponse::json("null");
  // The request needs a URL. A frame address that does not parse ends the message without even a
  // console error, unlike a fault in the text.
  post(valid_message().dump(), "not a url");
  alive = false;
  post(valid_message().dump());
  // With the web view gone, malformed text gets no console error either, so the live check comes
  // before any report to the page.
  post("not JSON either");
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(sink.requests.empty());
}

// A malformed message is reported in the page's console, but a wrong key is not: the page sees
// nothing, and the only trace is the line on standard error.
TEST_F(MessageHandlerTest, WrongKeyGetsNoReplyAndOneLineOnStandardError) {
  sink.answer = InvokeResponse::json("null");
  auto message = valid_message();
  const std::string presented = near_miss(key.text());
  message["__SHELL_INVOKE_KEY__"] = presented;
  err.now += std::chrono::seconds(2);
  ::testing::internal::CaptureStderr();
  post(message.dump());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(scripts().empty());
  EXPECT_TRUE(sink.requests.empty());
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find(key.text()), std::string::npos);
  EXPECT_EQ(err.find(presented), std::string::npos);
}

TEST_F(MessageHandlerTest, RepliesRunThePageCallback) {
  struct Case {
    InvokeResponse answer;
    std::string script;
  };
  // Results go to callback 21 and errors to 22, the ids of valid_message(). Raw bytes are written
  // as a list of decimal numbers, so 00 07 ff becomes [0,7,255].
  const Case cases[] = {
      {InvokeResponse::json(R"({"a":1})"), R"(window.__SHELL_INTERNALS__.runCallback(21, {"a":1}))"},
      {InvokeResponse::raw(std::string("\x00\x07\xff", 3)), "window.__SHELL_INTERNALS__.runCallback(21, [0,7,255])"},
      {InvokeResponse::error_message("Command x not allowed by ACL"),
       R"(window.__SHELL_INTERNALS__.runCallback(22, "Command x not allowed by ACL"))"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex);
      evaluated.clear();
    }
    sink.answer = c.answer;
    post(valid_message().dump());
    // Comparing whole lists also checks that exactly one script was run for the message.
    EXPECT_EQ(scripts(), std::vector<std::string>{c.script});
  }
}

// ---- reply scripts ----

// A JSON text of exactly `size` bytes: ["aaa...a"] or "aaa...a".
std::string json_text(std::size_t size, bool array) {
  // Brackets and quotes take 4 bytes, quotes alone 2: size 10 gives six letters in the array form
  // and eight in the string form. A smaller size than that overhead would wrap the unsigned count.
  return array ? "[\"" + std::string(size - 4, 'a') + "\"]" : "\"" + std::string(size - 2, 'a') + "\"";
}

// Builds the expected script by hand, apart from callback_script, so the two can be compared.
// `value` is pasted in as JavaScript source without any quoting.
std::string run_callback(std::uint32_t id, const std::string& value) {
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + value + ")";
}

TEST(CallbackScriptTest, LargeObjectsAndArraysGoThroughJsonParse) {
  const std::string array_10240 = json_text(10240, true);
  const std::string array_10241 = json_text(10241, true);
  const std::string string_10241 = json_text(10241, false);
  // The fixed parts take 8 bytes, six before the letters and two after them, which leaves 10241 -
  // 8 letters.
  const std::string object_10241 = "{\"k\":\"" + std::string(10241 - 8, 'b') + "\"}";
  ASSERT_EQ(array_10240.size(), 10240u);
  ASSERT_EQ(object_10241.size(), 10241u);

  // Ids 1 and 2 are the success and error callbacks. Up to 10240 bytes the JSON is placed in the
  // script as a literal; from 10241 on, arrays and objects go through JSON.parse. A string of the
  // same size stays a literal.
  EXPECT_EQ(callback_script(1, 2, InvokeResponse::json(array_10240)), run_callback(1, array_10240));
  EXPECT_EQ(callback_script(1, 2, InvokeResponse::json(array_10241)),
            run_callback(1, "JSON.parse('" + array_10241 + "')"));
  EXPECT_EQ(callback_script(1, 2, InvokeResponse::json(object_10241)),
            run_callback(1, "JSON.parse('" + object_10241 + "')"));
  EXPECT_EQ(callback_script(1, 2, InvokeResponse::json(string_10241)), run_callback(1, string_10241));

  // Raw bytes count by the length of their JSON array.
  const std::string zeros(5121, '\0');  // "[0,0,...]": 2 + 5121 + 5120 bytes
  const std::string zeros_json = "[" + [] {
    std::string s;
    for (int i = 0; i < 5121; ++i) s += i ? ",0" : "0";
    return s;
  }() + "]";
  // The 5121 raw bytes alone would be below the threshold, but their JSON text has 10243 bytes, so
  // the text form is what decides.
  ASSERT_GT(zeros_json.size(), 10240u);
  EXPECT_EQ(callback_script(1, 2, InvokeResponse::raw(zeros)), run_callback(1, "JSON.parse('" + zeros_json + "')"));

  // A large error object is delivered to the error callback the same way.
  EXPECT_EQ(callback_script(1, 2, InvokeResponse{InvokeResponse::Kind::Error, array_10241}),
            run_callback(2, "JSON.parse('" + array_10241 + "')"));
}

TEST(CallbackScriptTest, JsonParseArgumentIsEscaped) {
  // Long enough to push the array over 10240 bytes; a shorter one would be written as a literal,
  // without the quoting under test.
  const std::string filler(10300, 'c');
  const std::string text = "[\"it's a \\\"quote\\\" and \\\\ slash " + filler + "\",\n1]";
  // The JSON text sits inside a single-quoted JavaScript string, so it is escaped once more: an
  // apostrophe gets a backslash, each backslash is doubled, and the raw line break becomes \n,
  // since such a string cannot span lines. The two characters \" thus turn into \\" and an escaped
  // backslash into four. Double quotes themselves stay as they are.
  const std::string expected = "JSON.parse('[\"it\\'s a \\\\\"quote\\\\\" and \\\\\\\\ slash " + filler + "\",\\n1]')";
  EXPECT_EQ(callback_script(3, 4, InvokeResponse::json(text)), run_callback(3, expected));
}

}  // namespace
}  // namespace kelmora::bridge
