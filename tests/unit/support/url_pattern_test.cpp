#include "support/url_pattern.hpp"

#include <gtest/gtest.h>

namespace kelmora::url {
namespace {

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

TEST(UrlPattern, MatchesComponentByComponent) {
  const MatchCase cases[] = {
      // Literal pattern; unwritten search and hash are wildcards.
      {"https://drevanta.com/kelmora/", "https://drevanta.com/kelmora/", true},
      {"https://drevanta.com/kelmora/", "https://drevanta.com/kelmora/?tab=1#top", true},
      {"https://drevanta.com/kelmora/", "https://drevanta.com/kelmora/x", false},
      {"https://drevanta.com/kelmora/", "http://drevanta.com/kelmora/", false},
      // The pattern's host and protocol are folded like the parsed URL's.
      {"HTTPS://Drevanta.COM/kelmora/", "https://drevanta.com/kelmora/", true},
      // An unwritten port is the default one; ":*" allows any.
      {"https://drevanta.com/*", "https://drevanta.com:8443/", false},
      {"https://drevanta.com:*/*", "https://drevanta.com:8443/", true},
      {"https://drevanta.com:443/*", "https://drevanta.com/", true},
      {"http://127.0.0.1:8080/*", "http://127.0.0.1:8080/a", true},
      {"http://127.0.0.1:8080/*", "http://127.0.0.1:8081/a", false},
      {"http://[::1]:8080/*", "http://[::1]:8080/a", true},
      {"http://[::1]:8080/*", "http://[::1]/a", false},
      // An unwritten path after the host is a wildcard.
      {"https://drevanta.com", "https://drevanta.com/any/path", true},
      // `*` spans dots and slashes, and may be empty.
      {"https://*.drevanta.com/*", "https://app.eu.drevanta.com/a/b", true},
      {"https://*.drevanta.com/*", "https://drevanta.com/", false},
      {"https://*.drevanta.com/*", "https://drevanta.com.evil.example/", false},
      {"https://drevanta.com/kelmora/*", "https://drevanta.com/kelmora/", true},
      {"*://drevanta.com/*", "http://drevanta.com/x", true},
      // A named group is one or more characters within one segment / label.
      {"https://drevanta.com/:section/view", "https://drevanta.com/docs/view", true},
      {"https://drevanta.com/:section/view", "https://drevanta.com/a/b/view", false},
      {"https://drevanta.com/:section/view", "https://drevanta.com//view", false},
      {"https://:tenant.drevanta.com/", "https://acme.drevanta.com/", true},
      {"https://:tenant.drevanta.com/", "https://a.b.drevanta.com/", false},
      // Written search and hash; an unwritten search before a written hash is empty.
      {"https://drevanta.com/a?x=*", "https://drevanta.com/a?x=1", true},
      {"https://drevanta.com/a?x=*", "https://drevanta.com/a?y=1", false},
      {"https://drevanta.com/a#top", "https://drevanta.com/a#top", true},
      {"https://drevanta.com/a#top", "https://drevanta.com/a?q#top", false},
      {"https://drevanta.com?q", "https://drevanta.com/?q", true},
      // Escapes make pattern characters literal.
      {"https://drevanta.com/a\\*b", "https://drevanta.com/a*b", true},
      {"https://drevanta.com/a\\*b", "https://drevanta.com/axb", false},
      // Literal path text is compared in its percent-encoded form.
      {"https://drevanta.com/a b", "https://drevanta.com/a%20b", true},
      // Credentials are not written, so any are accepted.
      {"https://drevanta.com/*", "https://user:pw@drevanta.com/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    const auto url = parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern->test(*url), c.matches);
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
  const char* refused[] = {
      "drevanta.com/*",                  // no protocol
      "/kelmora/*",                      // relative
      "https:drevanta.com",              // no "//"
      "https://drevanta.com/(.*)",       // regular-expression group
      "https://drevanta.com/:id(\\d+)",  // regular-expression group on a name
      "https://drevanta.com/:id?",       // optional modifier
      "https://drevanta.com/:id+",       // repeat modifier
      "https://drevanta.com/:id*",       // zero-or-more modifier
      "https://drevanta.com/**",         // a modifier on a wildcard
      "https://drevanta.com/*?q",        // "?" after a wildcard is a modifier
      "https://drevanta.com/{a}?",       // "{...}" group
      "https://drevanta.com/a+b",        // unescaped "+"
      "https://user@drevanta.com/",      // credentials
      "https://drevanta.com:80x/",       // non-digit port
      "https://drevanta.com:70000/",     // port out of range
      "https://drevanta.com/:a/:a",      // a name used twice
      "https://dr\xc3\xa9vanta.com/",    // non-ASCII
      "https://drevanta.com/\\",         // trailing escape
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const auto pattern = UrlPattern::compile(text);
    ASSERT_FALSE(pattern.ok());
    EXPECT_NE(pattern.error().message.find(text), std::string::npos);
  }
}

TEST(UrlPattern, ComponentMatchingStaysLinearWithManyWildcards) {
  UrlPattern::Component component;
  for (int i = 0; i < 40; ++i) {
    component.parts.push_back({UrlPattern::Part::Kind::Any, {}});
    component.parts.push_back({UrlPattern::Part::Kind::Literal, "a"});
  }
  component.parts.push_back({UrlPattern::Part::Kind::Literal, "b"});
  // Exponential without memoisation; answered at once with it.
  EXPECT_FALSE(component.matches(std::string(200, 'a')));
  EXPECT_TRUE(component.matches(std::string(200, 'a') + "b"));
}

}  // namespace
}  // namespace kelmora::url
