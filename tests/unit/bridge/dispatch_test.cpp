/*
 * Follows a request from the page to its reply. The dispatcher classifies the address, asks the
 * authority for grants, splits the command into group and name, and hands it to a registered group
 * or to the application handler. The first fixture uses the program's own tables, under which the
 * listed commands end in error replies. The second supplies grants and a recording group to show
 * what happens past authorization. The rest covers splitting and the registry, which owns the
 * groups and keeps their order. Throughout, a request must get exactly one reply.
 */
#include "bridge/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace kelmora::bridge {
namespace {

using ::testing::ElementsAre;

constexpr const char* kRemote = "https://drevanta.com/kelmora/";
constexpr const char* kLocal = "shell://localhost/";

// Collects replies in a vector so that a missing or a second one shows up in its size. The
// responder holds a pointer to this object, which must therefore stay in place and outlive every
// use of the responder.
struct Replies {
  std::vector<InvokeResponse> got;
  Responder responder() {
    return Responder([this](InvokeResponse r) { got.push_back(std::move(r)); });
  }
};

// Leaves the request's channel at its default. The script message test changes that field
// afterwards.
InvokeRequest request(std::string cmd, const char* origin, HeaderList headers = {}) {
  InvokeRequest r;
  r.cmd = std::move(cmd);
  r.url = *url::parse(origin);
  r.headers = std::move(headers);
  return r;
}

// Builds the expected payload with the same function that makes error replies, so the tests fix
// the wording and not the encoding around it.
std::string error_text(const std::string& message) { return InvokeResponse::error_message(message).payload; }

// A group that records what reached it and answers what it knows.
class RecordingGroup : public CommandGroup {
 public:
  // With the default arguments the group knows no command and its init succeeds, which is all the
  // registry tests need.
  RecordingGroup(std::string name, std::vector<std::string> known = {}, bool fail_init = false)
      : m_name(std::move(name)), m_known(std::move(known)), m_fail_init(fail_init) {}
  const std::string& name() const override { return m_name; }
  Expected<void> init(const nlohmann::json& settings) override {
    // Stored before the possible failure, so the settings can be inspected whatever init returns.
    seen_settings = settings;
    if (m_fail_init) return Error("Init", "refused");
    return {};
  }
  bool handle(CommandCall& call) override {
    // Recorded before anything is decided, so the list also holds commands that are declined or
    // that throw. An empty list proves the group was not reached.
    calls.push_back(call.command);
    grant_counts.push_back(call.grants.size());
    // Leaves without a reply, so the dispatcher has to catch the exception and answer by itself.
    if (call.command == "throw") throw std::runtime_error("boom");
    // Returning false without touching the responder leaves the "not found" reply to the
    // dispatcher.
    if (std::find(m_known.begin(), m_known.end(), call.command) == m_known.end()) return false;
    call.responder.respond(InvokeResponse::json("\"" + m_name + ":" + call.command + "\""));
    return true;
  }
  std::vector<std::string> calls;
  std::vector<std::size_t> grant_counts;
  nlohmann::json seen_settings;

 private:
  std::string m_name;
  std::vector<std::string> m_known;
  bool m_fail_init;
};

class DispatchOfThisProgram : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the dispatcher already holds the registry when the
  // groups are added. The fetch cases need the channel group registered here.
  void SetUp() override {
    for (auto& group : make_core_groups({"/* path */", "/* event */", "/* window */", "/* print */"}))
      ASSERT_TRUE(groups.register_group(std::move(group), nullptr).ok());
    ASSERT_TRUE(groups.register_group(make_channel_group(queue), nullptr).ok());
  }

  // The collector is local, so a reply counts only if it comes before dispatch() returns.
  std::vector<InvokeResponse> run(InvokeRequest r, const PageRef& page = {"main", "main"}) {
    Replies replies;
    dispatch.dispatch(page, std::move(r), replies.responder());
    return replies.got;
  }

  CommandAuthority authority{build_permission_catalogue(), build_grant_table()};
  GroupRegistry groups;
  ChannelDataQueue queue;
  // Declared after the authority and the registry because it is constructed from both.
  CommandDispatch dispatch{authority, groups};
};

TEST_F(DispatchOfThisProgram, AnswersEveryRequestOnceWithTheDocumentedMessage) {
  const auto not_allowed = [](const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; };
  // For the fetch command, "data not found" means that the id was read but the queue is empty, and
  // "missing channel id header" that no id could be read. "+7" and 4294967295 are read, also under
  // a lower-case header name. "-7", an empty value, a leading space, a trailing control byte and
  // 4294967296, one past the 32-bit range, are not. The empty command leaves two spaces in its
  // message.
  const struct {
    std::string cmd;
    const char* origin;
    HeaderList headers;
    std::string message;
  } cases[] = {
      // What the drag-region and print scripts send, from either kind of page.
      {"plugin:window|start_dragging", kRemote, {}, not_allowed("plugin:window|start_dragging")},
      {"plugin:window|start_dragging", kLocal, {}, not_allowed("plugin:window|start_dragging")},
      {"plugin:window|internal_toggle_maximize", kRemote, {}, not_allowed("plugin:window|internal_toggle_maximize")},
      {"plugin:webview|print", kRemote, {}, not_allowed("plugin:webview|print")},
      {"plugin:webview|print", kLocal, {}, not_allowed("plugin:webview|print")},
      {"plugin:event|listen", kRemote, {}, not_allowed("plugin:event|listen")},
      // Application commands: refused remotely, not found locally.
      {"hello", kRemote, {}, not_allowed("hello")},
      {"hello", kLocal, {}, "Command hello not found"},
      {"", kLocal, {}, "Command  not found"},
      {"plug:window|x", kLocal, {}, "Command plug:window|x not found"},
      // The channel fetch is never subject to authorization.
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kLocal, {}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", "7"}}, "data not found"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"shell-channel-id", "+7"}}, "data not found"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", "4294967295"}}, "data not found"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", "-7"}}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", "4294967296"}}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", ""}}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", "7\x01"}}, "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch", kRemote, {{"Shell-Channel-Id", " 7"}}, "missing channel id header"},
      // Anything but the exact fetch string is an ordinary, refused command.
      {"plugin:__SHELL_CHANNEL__|fetch|x",
       kLocal,
       {{"Shell-Channel-Id", "7"}},
       not_allowed("plugin:__SHELL_CHANNEL__|fetch|x")},
      {"plugin:__SHELL_CHANNEL__|fetchx",
       kLocal,
       {{"Shell-Channel-Id", "7"}},
       not_allowed("plugin:__SHELL_CHANNEL__|fetchx")},
      {"plugin:__SHELL_CHANNEL__|FETCH", kLocal, {}, not_allowed("plugin:__SHELL_CHANNEL__|FETCH")},
      {"plugin:__shell_channel__|fetch", kLocal, {}, not_allowed("plugin:__shell_channel__|fetch")},
      {"plugin:__SHELL_CHANNEL__|fetch ", kRemote, {}, not_allowed("plugin:__SHELL_CHANNEL__|fetch ")},
      // A group command without a vertical bar is looked up whole.
      {"plugin:window", kLocal, {}, not_allowed("plugin:window")},
      {"plugin:", kRemote, {}, not_allowed("plugin:")},
      // A group without a handler is refused before that could matter.
      {"plugin:tray|new", kLocal, {}, not_allowed("plugin:tray|new")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " from " + c.origin);
    const auto replies = run(request(c.cmd, c.origin, c.headers));
    // An ASSERT, because the reply is read by index next. It ends the test at the first row with a
    // wrong count.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, InvokeResponse::Kind::Error);
    EXPECT_EQ(replies[0].payload, error_text(c.message));
  }
}

// The group ends at the first bar and the name at the second, so "plugin:a|b|c|d" gives "a" and
// "b". Without the exact lower-case prefix both parts stay empty, even if the text has a bar.
TEST(SplitCommand, ReadsGroupAndCommandUpToTheBars) {
  const struct {
    const char* cmd;
    bool is_group;
    const char* group;
    const char* command;
  } cases[] = {
      {"plugin:window|start_dragging", true, "window", "start_dragging"},
      {"plugin:window", true, "window", ""},
      {"plugin:window|", true, "window", ""},
      {"plugin:a|b|c|d", true, "a", "b"},
      {"plugin:|x", true, "", "x"},
      {"hello|x", false, "", ""},
      {"Plugin:window|x", false, "", ""},
  };
  for (const auto& c : cases) {
    const CommandParts parts = split_command(c.cmd);
    EXPECT_EQ(parts.is_group, c.is_group) << c.cmd;
    EXPECT_EQ(parts.group, c.group) << c.cmd;
    EXPECT_EQ(parts.command, c.command) << c.cmd;
  }
}

// Below the refusal: what happens once a grant exists.
class DispatchWithGrants : public ::testing::Test {
 protected:
  // Names a window but no web view, so it serves local callers in window "main".
  static ResolvedGrant local_main() {
    ResolvedGrant grant;
    grant.windows = {"main"};
    grant.origin = ResolvedGrant::Local{};
    return grant;
  }

  // The flag decides whether application commands need a grant. It makes no difference to group
  // commands.
  static GrantTable table(bool app_acl) {
    GrantTable t;
    // "plugin:rec|known|extra" needs its own entry, because the lookup uses the whole string
    // although routing would cut it down to "known".
    for (const char* cmd : {"plugin:rec|known", "plugin:rec|unknown", "plugin:rec|known|extra", "plugin:rec|throw",
                            "plugin:tray|new", "granted_app_command"})
      t.allowedCommands[cmd] = {local_main(), local_main()};
    t.has_app_acl = app_acl;
    return t;
  }

  void SetUp() override {
    auto group = std::make_unique<RecordingGroup>("rec", std::vector<std::string>{"known"});
    // The pointer is taken before ownership moves to the registry. It stays valid as long as the
    // registry keeps this group, so no test here may register another one named "rec".
    recorder = group.get();
    ASSERT_TRUE(groups.register_group(std::move(group), nullptr).ok());
  }

  // Takes the dispatcher as an argument because each test builds its own around a different table.
  std::vector<InvokeResponse> run(CommandDispatch& d, std::string cmd, const char* origin = kLocal) {
    Replies replies;
    d.dispatch({"main", "main"}, request(std::move(cmd), origin), replies.responder());
    return replies.got;
  }

  GroupRegistry groups;
  RecordingGroup* recorder = nullptr;
};

TEST_F(DispatchWithGrants, RoutesGrantedCommandsToTheirGroupWithTheGrants) {
  CommandAuthority authority(build_permission_catalogue(), table(false));
  CommandDispatch dispatch(authority, groups);

  auto replies = run(dispatch, "plugin:rec|known");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, InvokeResponse::Kind::Json);
  EXPECT_EQ(replies[0].payload, "\"rec:known\"");
  // Further bars are ignored for routing; the grant lookup used the whole string.
  replies = run(dispatch, "plugin:rec|known|extra");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, "\"rec:known\"");
  // The second request arrived as plain "known" too, since the group receives the name and not the
  // complete string.
  EXPECT_THAT(recorder->calls, ElementsAre("known", "known"));
  // The table holds two equal grants per command, and both must reach the handler without being
  // merged.
  EXPECT_THAT(recorder->grant_counts, ElementsAre(2u, 2u));

  // Not found names the command alone for a group command.
  replies = run(dispatch, "plugin:rec|unknown");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, error_text("Command unknown not found"));
  // Has a grant but no registered group of that name, so authorization passes and the failure
  // comes from routing.
  replies = run(dispatch, "plugin:tray|new");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, error_text("Command new not found"));

  // The same grants do not serve a remote page.
  replies = run(dispatch, "plugin:rec|known", kRemote);
  ASSERT_EQ(replies.size(), 1u);
  // The refusal names the whole command string, while the two "not found" replies above name just
  // the part after the bar.
  EXPECT_EQ(replies[0].payload, error_text("Command plugin:rec|known not allowed by ACL"));
}

TEST_F(DispatchWithGrants, AHandlerThatThrowsStillGivesOneReply) {
  CommandAuthority authority(build_permission_catalogue(), table(false));
  CommandDispatch dispatch(authority, groups);
  const auto replies = run(dispatch, "plugin:rec|throw");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, InvokeResponse::Kind::Error);
  // Carries the exception's text and, unlike "not found", the full command string.
  EXPECT_EQ(replies[0].payload, error_text("Command plugin:rec|throw failed: boom"));
}

TEST_F(DispatchWithGrants, ApplicationCommandsNeedAGrantOnlyUnderAnAppAcl) {
  std::vector<std::string> app_calls;
  // Notes each call before deciding, so the final check can show which requests got as far as the
  // application.
  auto app = [&](CommandCall& call) {
    app_calls.push_back(call.command);
    if (call.command != "ping" && call.command != "granted_app_command") return false;
    call.responder.respond(InvokeResponse::json("\"pong\""));
    return true;
  };

  // No application ACL: "ping" has no grant, yet the local page may run it.
  CommandAuthority open(build_permission_catalogue(), table(false));
  CommandDispatch without_acl(open, groups, app);
  auto replies = run(without_acl, "ping");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, "\"pong\"");
  replies = run(without_acl, "ping", kRemote);
  // at(0) throws if there was no reply, so the test fails cleanly instead of reading past the end
  // of the vector.
  EXPECT_EQ(replies.at(0).payload, error_text("Command ping not allowed by ACL"));

  // With the ACL switched on the same local "ping" is refused, and a command listed in the table
  // passes.
  CommandAuthority guarded(build_permission_catalogue(), table(true));
  CommandDispatch with_acl(guarded, groups, app);
  replies = run(with_acl, "ping");
  EXPECT_EQ(replies.at(0).payload, error_text("Command ping not allowed by ACL"));
  replies = run(with_acl, "granted_app_command");
  EXPECT_EQ(replies.at(0).payload, "\"pong\"");
  // Four requests were sent and two arrive. The remote "ping" and the one without a grant under
  // the ACL were stopped before the handler ran.
  EXPECT_THAT(app_calls, ElementsAre("ping", "granted_app_command"));
}

TEST_F(DispatchWithGrants, ScriptMessagesNeverCountAsTheLocalPage) {
  // Any frame of a page can post a script message, and the address it
  // carries is the top page's: a local grant never serves it.
  CommandAuthority authority(build_permission_catalogue(), table(false));
  // This application handler accepts anything, so an error reply can only come from authorization.
  CommandDispatch dispatch(authority, groups, [](CommandCall& call) {
    call.responder.respond(InvokeResponse::json("\"app\""));
    return true;
  });
  // One command relies on a local grant and the other on the free pass for local application
  // commands. Both must be lost when the request comes as a script message.
  for (const std::string cmd : {"plugin:rec|known", "ping"}) {
    SCOPED_TRACE(cmd);
    Replies replies;
    auto message = request(cmd, kLocal);
    message.channel = InvokeRequest::Channel::Message;
    dispatch.dispatch({"main", "main"}, std::move(message), replies.responder());
    ASSERT_EQ(replies.got.size(), 1u);
    EXPECT_EQ(replies.got[0].payload, error_text("Command " + cmd + " not allowed by ACL"));
    // The same command and address over the default channel succeed, so the channel alone caused
    // the refusal.
    EXPECT_EQ(run(dispatch, cmd).at(0).kind, InvokeResponse::Kind::Json);
  }
  // Two requests named this command, and the group saw just the one from the default channel.
  EXPECT_THAT(recorder->calls, ElementsAre("known"));
}

TEST(GroupRegistry, ReplacesASameNamedGroupAndKeepsRegistrationOrder) {
  GroupRegistry registry;
  auto first = std::make_unique<RecordingGroup>("a");
  const RecordingGroup* newer = nullptr;
  ASSERT_TRUE(registry.register_group(std::move(first), nlohmann::json{{"x", 1}}).ok());
  ASSERT_TRUE(registry.register_group(std::make_unique<RecordingGroup>("b"), nullptr).ok());
  auto second = std::make_unique<RecordingGroup>("a");
  // Remembered before the move, so the lookup below can be compared with the second object and not
  // merely by name.
  newer = second.get();
  ASSERT_TRUE(registry.register_group(std::move(second), nlohmann::json{{"x", 2}}).ok());
  // The replacement does not inherit the old position: it goes to the end, behind "b".
  EXPECT_THAT(registry.names(), ElementsAre("b", "a"));
  EXPECT_EQ(registry.find("a").get(), newer);
  EXPECT_EQ(newer->seen_settings, (nlohmann::json{{"x", 2}}));
  EXPECT_EQ(registry.find("c"), nullptr);
}

TEST(GroupRegistry, DiscardsAGroupWhoseInitFails) {
  GroupRegistry registry;
  ASSERT_TRUE(registry.register_group(std::make_unique<RecordingGroup>("a"), nullptr).ok());
  // Compared by address later, because both groups are named "a" and the name could not tell them
  // apart.
  const CommandGroup* kept = registry.find("a").get();
  // The last argument makes init fail. That has to be noticed before the registered group is
  // replaced, or a failed attempt would leave the name without a working group.
  const auto result =
      registry.register_group(std::make_unique<RecordingGroup>("a", std::vector<std::string>{}, true), nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "refused");
  EXPECT_THAT(registry.names(), ElementsAre("a"));
  EXPECT_EQ(registry.find("a").get(), kept);
  // A null group gives an error result instead of being dereferenced.
  EXPECT_FALSE(registry.register_group(nullptr, nullptr).ok());
}

TEST(GroupRegistry, CoreGroupsComeInOrderWithTheirScripts) {
  GroupRegistry registry;
  ChannelDataQueue queue;
  // The third script is absent on purpose: its group is still registered, and the script list
  // closes up without an empty entry.
  for (auto& group : make_core_groups({"P", "E", std::nullopt, "V"}))
    ASSERT_TRUE(registry.register_group(std::move(group), nullptr).ok());
  ASSERT_TRUE(registry.register_group(make_channel_group(queue), nullptr).ok());
  EXPECT_THAT(registry.names(), ElementsAre("path", "event", "window", "webview", "app", "resources", "image", "menu",
                                            "__SHELL_CHANNEL__"));
  EXPECT_THAT(registry.page_scripts(), ElementsAre("P", "E", "V"));
  std::vector<std::string> visited;
  // Visiting has to follow registration order, the same order that names() reports.
  registry.for_each([&](CommandGroup& g) { visited.push_back(g.name()); });
  EXPECT_EQ(visited, registry.names());

  // A core group takes no command; the channel group only "fetch".
  Replies replies;
  CommandCall call{{"main", "main"}, "start_dragging", {}, replies.responder(), {}};
  // Calls the handler directly, so no authorization takes part and the refusal is the group's own.
  EXPECT_FALSE(registry.find("window")->handle(call));
  // The call can be used again because a declined command leaves its responder unused.
  call.command = "other";
  EXPECT_FALSE(registry.find("__SHELL_CHANNEL__")->handle(call));
  // A group that declines must stay silent, since the dispatcher sends the "not found" reply and
  // the page would otherwise get two.
  EXPECT_TRUE(replies.got.empty());
}

}  // namespace
}  // namespace kelmora::bridge
