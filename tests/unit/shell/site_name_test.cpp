// How a site is named in the shell's questions: the end of its host always
// shown, credentials never, internationalised names in their ASCII form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/questions.hpp"
#include "shell/desktop_texts.hpp"
#include "shell/notifications.hpp"
#include "shell/page_policy.hpp"
#include "shell/site_name.hpp"

namespace kelmora::shell {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The number of characters (code points) of UTF-8 text.
std::size_t chars(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

TEST(SiteName, ShowsTheEndOfTheHostAndNeverCredentials) {
  const std::string a(63, 'a'), b(63, 'b'), c(63, 'c');
  struct Case {
    const char* what;
    std::string address;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain", "https://chat.example", "https://chat.example"},
      {"port", "http://chat.example:8080", "http://chat.example:8080"},
      {"default port", "https://chat.example:443", "https://chat.example"},
      {"an address, not an origin", "https://chat.example/a/b?c=d#e", "https://chat.example"},
      {"credentials", "https://user:pass@chat.example:8443/path", "https://chat.example:8443"},
      {"credentials with an @ in them", "http://us%40er:p%40ss@chat.example", "http://chat.example"},
      {"IPv4", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"IPv4 with credentials", "http://user:pass@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"IPv6", "http://[::1]:8080", "http://[::1]:8080"},
      {"long IPv6", "https://[2001:db8:85a3:1234:5678:8a2e:370:7334]:8443",
       "https://[2001:db8:85a3:1234:5678:8a2e:370:7334]:8443"},
      {"host of exactly the limit", "https://" + std::string(52, 'h') + ".example.com",
       "https://" + std::string(52, 'h') + ".example.com"},
      // Three long labels after a familiar name: the name is left out, the
      // domain the site is registered under is shown whole.
      {"three long labels", "http://drevanta.com." + a + "." + b + "." + c + ".localhost:8080",
       "http://…." + c + ".localhost:8080"},
      {"the same with credentials", "http://drevanta.com:x@drevanta.com." + a + "." + b + "." + c + ".localhost:8080/",
       "http://…." + c + ".localhost:8080"},
      {"many short labels", "https://" + repeat("x.", 30) + "drevanta.com",
       "https://…." + repeat("x.", 25) + "drevanta.com"},
      {"a country's second level", "https://" + a + "." + b + ".example.co.uk", "https://….example.co.uk"},
      {"a long label under a country's second level", "https://" + a + "." + b + ".co.uk", "https://…." + b + ".co.uk"},
      {"fully qualified", "https://" + a + "." + b + ".localhost.", "https://…." + b + ".localhost."},
      // Internationalised names in their ASCII form, whatever they look like.
      {"punycode", "https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"punycode look-alike", "https://xn--80ak6aa92e.com", "https://xn--80ak6aa92e.com"},
      {"punycode upper case, port, credentials", "https://u:p@XN--BCHER-KVA.example:8443/x",
       "https://xn--bcher-kva.example:8443"},
      {"punycode under punycode", "http://xn--n3h.xn--6qqa088eba", "http://xn--n3h.xn--6qqa088eba"},
      {"long punycode host", "https://" + a + ".xn--bcher-kva." + b + ".xn--n3h", "https://…." + b + ".xn--n3h"},
      // What is no URL: only its end, bounded.
      {"no URL", "null", "null"},
      {"long text", std::string(100, 'z'), "…" + std::string(63, 'z')},
      {"control characters", "a\nb\tc", "a b c"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(site_name(k.address), k.shown) << k.what;
    EXPECT_EQ(site_name(k.address).find("pass"), std::string::npos) << k.what;
  }
  // However long the address, the name stays short enough to read.
  for (const auto& k : cases) EXPECT_LE(chars(site_name(k.address)), 8 + 2 * 63 + 8 + 6) << k.what;
  EXPECT_LE(chars(site_name(std::string(2'000'000, '\xff'))), kMaxShownHostChars);
}

TEST(SiteName, TakesHostsOfValidPunycodeOnly) {
  struct Case {
    const char* encoded;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"bcher-kva", true},     // bücher
      {"mnchen-3ya", true},    // münchen
      {"80ak6aa92e", true},    // Cyrillic letters that look like Latin ones
      {"6qqa088eba", true},    // 你好你好
      {"n3h", true},           // ☃
      {"", false},             // nothing encoded
      {"abc-", false},         // only ASCII: never written with xn--
      {"-", false},            //
      {"a!b", false},          // not a digit of the encoding
      {"99999999999", false},  // past the last code point
      {"zzzzzz", false},       // an unfinished number
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_punycode(c.encoded), c.valid) << c.encoded;

  EXPECT_TRUE(notifications::is_web_origin("https://xn--bcher-kva.example"));
  EXPECT_TRUE(notifications::is_web_origin("http://xn--bcher-kva.localhost:8080"));
  for (const char* not_a_site :
       {"https://xn--.example", "https://xn--abc-.example", "https://XN--bcher-kva.example",
        "https://xn--bcher-kva.example/", "https://u@xn--bcher-kva.example", "ftp://xn--bcher-kva.example",
        "https://xn--bcher_kva.example", "https://bücher.example", "https://xn--bcher-kva.example:0x1"})
    EXPECT_FALSE(notifications::is_web_origin(not_a_site)) << not_a_site;
  const auto parsed = parse_site("https://u:p@XN--BCHER-KVA.example:8443/x?y");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->origin(), "https://xn--bcher-kva.example:8443");
  EXPECT_EQ(parsed->pathname(), "/x");
}

// Both of the shell's questions name the site this way.
TEST(SiteName, NamesTheSiteInEveryQuestion) {
  const std::string host = "drevanta.com." + std::string(63, 'a') + "." + std::string(63, 'b') + ".localhost";
  const std::string origin = "http://" + host + ":8080";
  const auto notification = notification_question(texts::language_for({"en"}), origin);
  EXPECT_EQ(notification.heading, "http://…." + std::string(63, 'b') + ".localhost:8080 wants to show notifications");
  const auto media =
      policy::permission({platform::PermissionKind::Camera, origin}, texts::language_for({"en"})).question;
  ASSERT_TRUE(media);
  EXPECT_EQ(media->heading, "Allow http://…." + std::string(63, 'b') + ".localhost:8080 to use your camera?");
  EXPECT_EQ(media->message.find("drevanta.com"), std::string::npos);
}

}  // namespace
}  // namespace kelmora::shell
