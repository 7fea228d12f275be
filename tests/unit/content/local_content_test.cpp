/*
 * Follows a request through the handler: the address is cut down to a path, the path is tried
 * against a chain of table keys, and the bytes found get a content type and, for HTML, a content
 * policy. The tests call respond() for the whole response or resolve() for the asset alone, and
 * compare complete header lists, so order matters as well as content. The fixtures hold the
 * settings that each test changes before it builds a handler. The log capture shows which
 * fallbacks were taken.
 */
#include "content/local_content.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "content_test_support.hpp"

namespace kelmora::content {
namespace {

using platform::SchemeResponse;
using testing::k_blank_page;
using testing::LogCapture;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* k_origin = "https://drevanta.com";

class LocalContentTest : public ::testing::Test {
 protected:
  // Passes the settings as they stand at the call, so a test changes m_security first and then
  // asks for a handler. The table is taken by reference and has to outlive the handler's use.
  LocalContentHandler handler_for(const AssetTable& table) {
    return LocalContentHandler(table, m_security, k_origin, m_pool);
  }

  // The constructor needs a pool, but these tests take their results straight from the return
  // values of respond() and resolve().
  support::WorkerPool m_pool{2};
  config::SecuritySettings m_security;
  LogCapture m_log;
};

// A path that isn't in the table costs three debug records. For /app.js the handler moves on to
// /app.js.html, then /app.js/index.html, then /index.html, which is found. An address with an
// empty path goes straight to the index page and logs nothing.
TEST_F(LocalContentTest, EveryRequestToTheEmbeddedTableGetsTheBlankPage) {
  struct Case {
    const char* uri;
    std::size_t fallbacks;  // debug records before the page was found
  };
  const Case cases[] = {
      {"shell://localhost", 0},
      {"shell://localhost/", 0},
      {"shell://localhost/index.html", 0},
      {"shell://localhost/index.html?x=1#top", 0},
      {"shell://localhost/%69ndex.html", 0},  // decoded, then found directly
      {"shell://otherhost/index.html", 0},    // another host is the empty path
      {"shell://localhost/app.js", 3},        // detected as HTML before the suffix counts
      {"shell://localhost/deep/path/", 3},
      {"shell://localhost/%FF%FE", 3},
  };
  const auto handler = handler_for(embedded_assets());
  for (const Case& c : cases) {
    // The capture is shared by all cases, so without this the counts would add up from one case to
    // the next.
    m_log.clear();
    const SchemeResponse response = handler.respond(c.uri);
    EXPECT_EQ(response.status, 200) << c.uri;
    EXPECT_EQ(response.body, k_blank_page) << c.uri;
    EXPECT_EQ(response.headers, (Headers{{"Access-Control-Allow-Origin", k_origin}, {"content-type", "text/html"}}))
        << c.uri;
    EXPECT_EQ(m_log.messages(log::Level::Debug).size(), c.fallbacks) << c.uri;
    EXPECT_TRUE(m_log.messages(log::Level::Error).empty()) << c.uri;
  }
}

TEST_F(LocalContentTest, RequestPathFollowsThePrefixRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"shell://localhost", ""},
      {"shell://localhost/", "/"},
      {"shell://localhost/a/b.css?v=2", "/a/b.css"},
      {"shell://localhost/a#frag?not-query", "/a"},
      {"shell://localhost?x=/evil", ""},
      {"shell://localhost#/evil", ""},
      {"shell://other/a.css", ""},
      {"https://localhost/a.css", ""},
      {"", ""},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(request_path(uri), path) << uri;
}

class FallbackTest : public LocalContentTest {
 protected:
  const AssetTable m_table{testing::compressed({
      {"/index.html", "<!doctype html><p>root</p>"},
      {"/a.html", "<!doctype html><p>a</p>"},
      {"/b/index.html", "<!doctype html><p>b</p>"},
      {"/style.css", "body { margin: 0 }"},
      {"/icon.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/notes", "just some notes"},
  })};
};

// Candidates are tried in a fixed order: P, P.html, P/index.html, then /index.html. For "/b" the
// first two are absent and /b/index.html matches. "/missing.css" reaches the root page, whose
// bytes are detected as HTML, so the .css suffix of the request has no say.
TEST_F(FallbackTest, ResolvesThroughTheFallbackChainInOrder) {
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  };
  const Case cases[] = {
      {"/a.html", "<!doctype html><p>a</p>", "text/html"},
      {"/a", "<!doctype html><p>a</p>", "text/html"},        // P + ".html"
      {"/b", "<!doctype html><p>b</p>", "text/html"},        // P + "/index.html"
      {"/b/", "<!doctype html><p>b</p>", "text/html"},       // one trailing "/" dropped
      {"//a.html", "<!doctype html><p>a</p>", "text/html"},  // one leading "/" dropped
      {"/style.css", "body { margin: 0 }", "text/css"},
      {"/icon.svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/notes", "just some notes", "text/html"},                   // no suffix, nothing detected
      {"/missing.css", "<!doctype html><p>root</p>", "text/html"},  // type from the served bytes first
      {"/%73tyle.css", "body { margin: 0 }", "text/css"},
      {"", "<!doctype html><p>root</p>", "text/html"},
  };
  const auto handler = handler_for(m_table);
  for (const Case& c : cases) {
    const auto asset = handler.resolve(c.path);
    // The body and type checks below dereference the optional, so a failed lookup has to end the
    // test here.
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->bytes, c.body) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
    EXPECT_EQ(asset->policy_header, std::nullopt) << c.path;
  }
}

// Both outer slashes are gone from the name in the message, while the candidate keys keep their
// leading one. The full record list is compared, so an extra error record would fail the test too.
TEST_F(FallbackTest, LogsEachFallbackAtDebugLevel) {
  const auto handler = handler_for(m_table);
  ASSERT_TRUE(handler.resolve("/nothing/"));
  EXPECT_EQ(m_log.records(), (std::vector<testing::LogRecord>{
                                 {log::Level::Debug, "asset nothing not found; fallback to /nothing.html"},
                                 {log::Level::Debug, "asset nothing not found; fallback to /nothing/index.html"},
                                 {log::Level::Debug, "asset nothing not found; fallback to /index.html"},
                             }));
}

TEST_F(LocalContentTest, DamagedDataFallsThroughToTheNextCandidate) {
  AssetTable::Assets assets = testing::compressed({{"/index.html", "<html>fallback"}});
  // The entry exists but doesn't decode, so the lookup of /page.html counts as a miss and the
  // chain goes on to /page/index.html and /index.html.
  assets.emplace("/page.html", "\x0b\x02\x80not brotli");
  const AssetTable table(std::move(assets));
  const auto response = handler_for(table).respond("shell://localhost/page");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<html>fallback");
}

// With no index page in the table, each of these requests runs out of candidates. The message
// names the path after decoding and without its outer slashes, and an empty path is reported as
// index.html.
TEST_F(LocalContentTest, MissingAssetGetsThePlainTextErrorForm) {
  // Set only to prove that it stays out of the error response.
  m_security.headers = Headers{{"X-Extra", "1"}};
  const AssetTable table(testing::compressed({{"/other.css", "a{}"}}));
  const auto handler = handler_for(table);
  for (const auto& [uri, path] : std::vector<std::pair<std::string, std::string>>{
           {"shell://localhost/nope", "nope"},
           {"shell://localhost/", "index.html"},
           {"shell://localhost/%FF/", "\xef\xbf\xbd"},  // invalid UTF-8 becomes U+FFFD
       }) {
    // Leaves just this request's records, so the error list must hold exactly one message.
    m_log.clear();
    const auto response = handler.respond(uri);
    EXPECT_EQ(response.status, 500);
    // The extra headers are not part of the error form.
    EXPECT_EQ(response.headers, (Headers{{"content-type", "text/plain"}, {"Access-Control-Allow-Origin", k_origin}}));
    EXPECT_EQ(response.body, "asset not found: " + path);
    EXPECT_EQ(m_log.messages(log::Level::Error), std::vector<std::string>{"asset not found: " + path});
  }
}

// Configured headers lead in their given order, then the origin, the type and the policy. The
// blank page has no placeholders or hashes, so the policy text comes out as it went in.
TEST_F(LocalContentTest, FoundResponseSendsExtraHeadersFirst) {
  m_security.headers = Headers{{"Cross-Origin-Opener-Policy", "same-origin"}, {"X-Two", "2"}};
  m_security.csp = config::Csp{std::string("default-src 'self'")};
  const auto response = handler_for(embedded_assets()).respond("shell://localhost/");
  EXPECT_EQ(response.headers, (Headers{{"Cross-Origin-Opener-Policy", "same-origin"},
                                       {"X-Two", "2"},
                                       {"Access-Control-Allow-Origin", k_origin},
                                       {"content-type", "text/html"},
                                       {"Content-Security-Policy", "default-src 'self'"}}));
}

// The content policy: nonces for the page's placeholders and the page's hashes.
class PolicyTest : public LocalContentTest {
 protected:
  // Two script placeholders and one style placeholder, so a nonce shared between tags of the same
  // kind would be noticed.
  static constexpr const char* k_page =
      "<!doctype html><script nonce=\"__SHELL_SCRIPT_NONCE__\">a()</script>"
      "<script nonce=\"__SHELL_SCRIPT_NONCE__\">b()</script>"
      "<style nonce=\"__SHELL_STYLE_NONCE__\">p{}</style>";

  // The page's style hash is listed before its script hash, so the tests show that hashes are
  // sorted into directives by kind and not by position.
  const AssetTable m_table{
      testing::compressed({{"/index.html", k_page}, {"/app.js", "run()"}}),
      {{CspHash::Kind::Script, "'sha256-global'"}},
      {{"/index.html", {{CspHash::Kind::Style, "'sha256-style'"}, {CspHash::Kind::Script, "'sha256-script'"}}}}};

  // There is no style-src here on purpose: the handler has to add that directive itself when the
  // page brings a style nonce or hash.
  PolicyTest() {
    m_security.csp = config::Csp{config::CspDirectives{{"default-src", {"'self'"}}, {"script-src", {"'self'"}}}};
  }

  // Collects the nonces in page order. The pattern accepts digits only, so a placeholder left in
  // place is not counted, and the size of the result tells how many were replaced.
  static std::vector<std::string> nonces_in(const std::string& body) {
    std::vector<std::string> out;
    const std::regex nonce("nonce=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), nonce); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
};

// In the expected policy, script-src keeps its own source first, then takes the two nonces in page
// order, then the global hash and the page's script hash. The style nonce and hash go into a new
// style-src at the end.
TEST_F(PolicyTest, ReplacesEachPlaceholderWithAFreshNonceAndAddsHashes) {
  const auto asset = handler_for(m_table).resolve("/");
  ASSERT_TRUE(asset);
  const auto nonces = nonces_in(asset->bytes);
  ASSERT_EQ(nonces.size(), 3u) << asset->bytes;
  // A set drops duplicates, so a size of 3 means that no two tags share a nonce.
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
  for (const auto& n : nonces) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    EXPECT_LE(n.size(), 20u);  // 64 bits in decimal
    EXPECT_TRUE(n == "0" || n.front() != '0') << n;
  }
  EXPECT_EQ(asset->policy_header, "default-src 'self'; script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" +
                                      nonces[1] + "' 'sha256-global' 'sha256-script'; style-src 'nonce-" + nonces[2] +
                                      "' 'sha256-style'");
  EXPECT_EQ(asset->content_type, "text/html");

  // Every request gets new nonces.
  const auto again = handler_for(m_table).resolve("/index.html");
  ASSERT_TRUE(again);
  EXPECT_NE(nonces_in(again->bytes), nonces);
}

// The switch stops the nonces and the hashes together, so neither the page nor the policy differs
// from its configured text.
TEST_F(PolicyTest, SwitchLeavesPageAndPolicyAsConfigured) {
  m_security.disableCspModification = true;
  const auto asset = handler_for(m_table).resolve("/");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, k_page);
  EXPECT_EQ(asset->policy_header, "default-src 'self'; script-src 'self'");
}

// A barred directive loses its whole treatment: the placeholder stays in the page, and neither
// nonce nor hash reaches the policy. With style-src barred the directive isn't even added, since
// the configured policy has none.
TEST_F(PolicyTest, DirectiveListBarsOnlyTheNamedDirectives) {
  m_security.disableCspModification = std::vector<std::string>{"style-src"};
  const auto asset = handler_for(m_table).resolve("/");
  ASSERT_TRUE(asset);
  EXPECT_NE(asset->bytes.find("__SHELL_STYLE_NONCE__"), std::string::npos);
  EXPECT_EQ(asset->bytes.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);
  const auto nonces = nonces_in(asset->bytes);
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_EQ(asset->policy_header, "default-src 'self'; script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" +
                                      nonces[1] + "' 'sha256-global' 'sha256-script'");

  // A new handler is built after this change, so the second half runs with the new list. It
  // mirrors the first: the style placeholder is replaced and the script one is kept.
  m_security.disableCspModification = std::vector<std::string>{"script-src"};
  const auto other = handler_for(m_table).resolve("/");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->bytes.find("__SHELL_STYLE_NONCE__"), std::string::npos);
  EXPECT_NE(other->bytes.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);
  EXPECT_EQ(other->policy_header->find("'sha256-script'"), std::string::npos);
}

// A policy given as text is split at ";" and at spaces, empty parts are dropped, and the rest is
// joined with single separators. The order stays as written, so img-src remains ahead of
// default-src.
TEST_F(PolicyTest, PolicyTextIsReadAndWrittenInItsOwnOrder) {
  // Nothing to add to this page: no placeholders, no hashes.
  const AssetTable plain(testing::compressed({{"/index.html", "<html>"}}));
  m_security.csp = config::Csp{std::string("  img-src  'self' data:;;default-src 'none' ; ")};
  EXPECT_EQ(handler_for(plain).resolve("/")->policy_header, "img-src 'self' data:; default-src 'none'");

  // A directive missing from the policy is added; names compare without case.
  m_security.csp = config::Csp{std::string("Script-Src 'self'")};
  const auto asset = handler_for(m_table).resolve("/");
  ASSERT_TRUE(asset);
  const auto nonces = nonces_in(asset->bytes);
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_EQ(asset->policy_header, "Script-Src 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] +
                                      "' 'sha256-global' 'sha256-script'; style-src 'nonce-" + nonces[2] +
                                      "' 'sha256-style'");
}

// The policy is set and a global script hash exists, yet the JavaScript file gets neither, because
// its type is not text/html.
TEST_F(PolicyTest, OnlyHtmlAssetsCarryAPolicy) {
  const auto response = handler_for(m_table).respond("shell://localhost/app.js");
  EXPECT_EQ(response.body, "run()");
  EXPECT_EQ(response.headers,
            (Headers{{"Access-Control-Allow-Origin", k_origin}, {"content-type", "text/javascript"}}));
}

// Without a policy there is nothing to announce a nonce in, so the page is served byte for byte
// even though its hashes are in the table.
TEST_F(PolicyTest, NoPolicyLeavesPlaceholdersAlone) {
  m_security.csp.reset();
  const auto response = handler_for(m_table).respond("shell://localhost/");
  EXPECT_EQ(response.body, k_page);
  for (const auto& [name, value] : response.headers) EXPECT_NE(name, "Content-Security-Policy");
}

// The pattern allows a lone 0 or up to 20 digits without a leading zero. The last check asks only
// for two different values among eight, so a chance repeat doesn't fail the test.
TEST(Nonce, IsDecimalAndVaries) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    const auto nonce = make_nonce();
    ASSERT_TRUE(nonce);
    EXPECT_TRUE(std::regex_match(*nonce, std::regex("0|[1-9][0-9]{0,19}"))) << *nonce;
    seen.insert(*nonce);
  }
  EXPECT_GT(seen.size(), 1u);
}

// User name, password, path, query and fragment are dropped, and scheme and host become lower
// case. A port is kept only if it isn't the scheme's default, so :443 vanishes under https while
// :8443 stays. Addresses without a host, file addresses and text that is no absolute address give
// "null".
TEST(WindowOrigin, IsSchemeHostAndExplicitPortOrNull) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://drevanta.com/kelmora/", "https://drevanta.com"},
      {"https://drevanta.com:443/kelmora/", "https://drevanta.com"},  // the default port is no port
      {"https://drevanta.com:8443/", "https://drevanta.com:8443"},
      {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"HTTPS://User:pw@Drevanta.COM/", "https://drevanta.com"},
      {"shell://localhost/index.html", "shell://localhost"},
      {"data:text/html,<p>hi</p>", "null"},
      {"file:///tmp/page.html", "null"},
      {"about:blank", "null"},
      {"index.html", "null"},
      {"", "null"},
  };
  for (const auto& [address, origin] : cases) EXPECT_EQ(window_origin(address), origin) << address;
}

}  // namespace
}  // namespace kelmora::content
