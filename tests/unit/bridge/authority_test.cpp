/*
 * Checks who may run which command. Page addresses are sorted into local and remote, labels are
 * matched against glob patterns, and a small grant table is then asked about pairs of command and
 * caller. The table tests share a fixture whose resolve() goes through lock() to resolve_access(),
 * where an empty optional means refusal and a value lists the grants that applied. The last test
 * puts the same questions to the program's own catalogue and grant table.
 */
#include "bridge/authority.hpp"

#include <gtest/gtest.h>

namespace kelmora::bridge {
namespace {

// EXPECT_TRUE does not stop the test, so on a parse failure the caller gets a default Url and the
// failure message names the text.
url::Url parse_url(const char* text) {
  auto url = url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url.value_or(url::Url{});
}

TEST(OriginClassification, OnlyTheShellsOwnOriginIsLocal) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"shell://localhost/", true},
      {"shell://localhost", true},
      {"shell://localhost/index.html?x#y", true},
      // The scheme is folded to lower case, but the host of a non-special
      // scheme keeps its case, so this is not the shell's origin.
      {"SHELL://LOCALHOST/", false},
      // Scheme and host decide; a port does not.
      {"shell://localhost:80/", true},
      {"shell://localhost.example.org/", false},
      // "localhost" is the user name here; the host is example.org.
      {"shell://localhost@example.org/", false},
      {"http://localhost/", false},
      {"https://drevanta.com/kelmora/", false},
  };
  // The trace names the row, because the checks below would otherwise print the two compared
  // values without the address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const url::Url url = parse_url(c.url);
    const OriginClass origin = classify_origin(url);
    EXPECT_EQ(origin.is_local(), c.local);
    if (!c.local) {
      // Must be an ASSERT, since the next line dereferences the pointer. The remote class has to
      // carry the complete address, because URL patterns are matched against it later.
      ASSERT_NE(origin.remote_url(), nullptr);
      EXPECT_EQ(*origin.remote_url(), url);
    }
  }
}

// Stricter than the classification above: port 80 still counts as local there, while port 81 here
// rules out a relative form. An address with an opaque path has no relative form even against
// itself.
TEST(OriginClassification, RelativeFormNeedsSameSchemeCredentialsHostAndPort) {
  const url::Url base = parse_url("shell://localhost");
  EXPECT_TRUE(can_be_relative_to(base, parse_url("shell://localhost/a/b")));
  EXPECT_FALSE(can_be_relative_to(base, parse_url("shell://localhost:81/")));
  EXPECT_FALSE(can_be_relative_to(base, parse_url("shell://u@localhost/")));
  EXPECT_FALSE(can_be_relative_to(base, parse_url("other://localhost/")));
  EXPECT_FALSE(can_be_relative_to(parse_url("shell:opaque"), parse_url("shell:opaque")));
}

// A star also takes the empty label, a slash and a leading dot, unlike file name globbing in a
// shell. A question mark takes exactly one character: in "mian" it takes the i, and the next
// pattern character i then meets a. The pattern written "\\*" is a backslash and a star, which
// matches a literal star and nothing else in the table.
TEST(LabelGlob, MatchesWholeLabelCaseSensitively) {
  const struct {
    const char* pattern;
    const char* label;
    bool matches;
  } cases[] = {
      {"main", "main", true},  {"main", "Main", false},   {"main", "main2", false},
      {"ma*", "main", true},   {"*", "", true},           {"m?in", "main", true},
      {"m?in", "mian", false}, {"[mM]ain", "Main", true}, {"[!m]ain", "main", false},
      {"*", "a/b", true},      {"*", ".hidden", true},    {"\\*", "*", true},
      {"\\*", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.matches) << c.pattern << " vs " << c.label;
  // The explicit length keeps the zero byte inside the pattern. Code that treated it as a C string
  // would see just "ma" and report a match.
  EXPECT_FALSE(label_matches(std::string("ma\0in", 5), "ma"));
}

// The scope id doubles as a tag: the tests read it back to tell which grant of a list was
// returned.
ResolvedGrant local_grant(std::vector<std::string> windows, std::vector<std::string> webviews,
                          std::optional<std::uint64_t> scope = std::nullopt) {
  ResolvedGrant grant;
  grant.windows = std::move(windows);
  grant.webviews = std::move(webviews);
  grant.origin = ResolvedGrant::Local{};
  grant.scopeId = scope;
  return grant;
}

// The web view list stays empty, so such a grant can match by window label alone.
ResolvedGrant remote_grant(const char* pattern, std::vector<std::string> windows) {
  ResolvedGrant grant;
  grant.windows = std::move(windows);
  auto compiled = url::UrlPattern::compile(pattern);
  EXPECT_TRUE(compiled.ok()) << pattern;
  grant.origin = ResolvedGrant::Remote{std::move(*compiled)};
  return grant;
}

class Authority : public ::testing::Test {
 protected:
  // Each command here sets up one rule: either kind of label suffices, denial beats permission,
  // and a denial is bound to its origin kind.
  static GrantTable table() {
    GrantTable t;
    // Allowed from the local page in window "main" or in any "tool-*" web view.
    t.allowedCommands["plugin:window|title"] = {local_grant({"main"}, {}, 1), local_grant({}, {"tool-*"}, 2)};
    // Allowed for the remote application, but denied for one of its paths,
    // whatever the labels.
    t.allowedCommands["plugin:webview|print"] = {remote_grant("https://*.drevanta.com/*", {"*"})};
    t.deniedCommands["plugin:webview|print"] = {remote_grant("https://app.drevanta.com/locked/*", {"nowhere"})};
    // Denied locally only: the remote grant still applies.
    t.allowedCommands["plugin:app|version"] = {local_grant({"*"}, {}), remote_grant("https://drevanta.com/*", {"*"})};
    t.deniedCommands["plugin:app|version"] = {local_grant({"other"}, {})};
    // Scope ids 1 and 2 are the ones named by the two title grants, so both get an entry, though
    // an empty one.
    t.commandScopes[1] = {};
    t.commandScopes[2] = {};
    // Read back through the lock in LooksUpTheWholeCommandString.
    t.has_app_acl = true;
    return t;
  }

  // Built anew for each test, as the test framework creates a fresh fixture object every time.
  CommandAuthority authority{build_permission_catalogue(), table()};
  const OriginClass local = OriginClass::local();

  OriginClass remote(const char* url) { return OriginClass::remote(parse_url(url)); }

  // The grants come back by value, so callers can inspect them after the temporary from lock() has
  // ended with the return statement.
  std::optional<std::vector<ResolvedGrant>> resolve(std::string_view command, std::string_view window,
                                                    std::string_view webview, const OriginClass& origin) {
    return authority.lock().resolve_access(command, window, webview, origin);
  }
};

TEST_F(Authority, WindowOrWebviewPatternSufficesAndTableOrderIsKept) {
  // Window "main" satisfies the first grant. The second wants a web view named "tool-*", which
  // "main" is not, so one grant remains.
  auto by_window = resolve("plugin:window|title", "main", "main", local);
  ASSERT_TRUE(by_window);
  ASSERT_EQ(by_window->size(), 1u);
  EXPECT_EQ(by_window->front().scopeId, 1u);

  auto by_webview = resolve("plugin:window|title", "other", "tool-7", local);
  ASSERT_TRUE(by_webview);
  ASSERT_EQ(by_webview->size(), 1u);
  EXPECT_EQ(by_webview->front().scopeId, 2u);

  // Both grants apply now, and they must come in the order the table lists them: scope 1, then
  // scope 2.
  auto both = resolve("plugin:window|title", "main", "tool-1", local);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[0].scopeId, 1u);
  EXPECT_EQ((*both)[1].scopeId, 2u);

  // "main" is a window pattern in the first grant, so a web view of that name does not satisfy it.
  // Labels of the two kinds are not interchangeable.
  EXPECT_FALSE(resolve("plugin:window|title", "other", "main", local));
  EXPECT_FALSE(resolve("plugin:window|title", "Main", "Tool-1", local));
}

TEST_F(Authority, OriginKindsNeverCross) {
  // A local grant does not serve a remote page, even on the same labels.
  EXPECT_FALSE(resolve("plugin:window|title", "main", "main", remote("https://drevanta.com/kelmora/")));
  // A remote grant does not serve the local page, even with a catch-all pattern.
  EXPECT_FALSE(resolve("plugin:webview|print", "main", "main", local));
}

TEST_F(Authority, RemoteGrantsFollowTheirUrlPattern) {
  EXPECT_TRUE(resolve("plugin:webview|print", "main", "main", remote("https://app.drevanta.com/kelmora/")));
  // The allowed domain is merely the start of this host name, so the pattern must not match. The
  // next case has a matching host but the wrong scheme.
  EXPECT_FALSE(resolve("plugin:webview|print", "main", "main", remote("https://drevanta.com.evil.example/")));
  EXPECT_FALSE(resolve("plugin:webview|print", "main", "main", remote("http://app.drevanta.com/")));
}

TEST_F(Authority, DenyWinsOverAllowAndIgnoresLabels) {
  // The denying grant names window "nowhere", yet it refuses in "main".
  EXPECT_FALSE(resolve("plugin:webview|print", "main", "main", remote("https://app.drevanta.com/locked/x")));
  // A denial only counts for its own origin kind.
  EXPECT_FALSE(resolve("plugin:app|version", "main", "main", local));
  // The local call above was refused by a denial written for window "other". The same denial is
  // skipped here, which leaves the remote grant to apply.
  EXPECT_TRUE(resolve("plugin:app|version", "main", "main", remote("https://drevanta.com/kelmora/")));
}

// A extra bar, a different letter case or a missing group prefix each give a different key, and no
// key is shortened or folded to find a grant.
TEST_F(Authority, LooksUpTheWholeCommandString) {
  EXPECT_FALSE(resolve("plugin:window|title|x", "main", "main", local));
  EXPECT_FALSE(resolve("plugin:Window|title", "main", "main", local));
  EXPECT_FALSE(resolve("title", "main", "main", local));
  EXPECT_TRUE(authority.lock().has_app_acl());
}

TEST(AuthorityOfThisProgram, RefusesEverything) {
  const CommandAuthority authority(build_permission_catalogue(), build_grant_table());
  EXPECT_EQ(authority.catalogue().size(), 10u);
  const auto locked = authority.lock();
  // Without an application ACL, resolve_access() still finds no grant for "hello". Letting local
  // application commands through in that case is up to the dispatcher.
  EXPECT_FALSE(locked.has_app_acl());
  for (const char* command : {"plugin:window|start_dragging", "plugin:webview|print", "hello"}) {
    EXPECT_FALSE(locked.resolve_access(command, "main", "main", OriginClass::local()));
    EXPECT_FALSE(
        locked.resolve_access(command, "main", "main", OriginClass::remote(parse_url("https://drevanta.com/"))));
  }
}

}  // namespace
}  // namespace kelmora::bridge
