#include "support/url.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::url {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// The web-platform-tests URL parsing data (urltestdata.json), every entry.
//
// Out of scope: entries that expect success for a special scheme while the
// host of their input needs the IDNA mapping. The rule: take the input without
// tabs and newlines; if its first "/", "\", "?" or "#" is a pair of slashes
// (either kind), the authority runs from there to the next "/", "\", "?" or
// "#", and the host is what follows its last "@". The entry is out of scope
// when that host, percent-decoded, holds a byte above 0x7F or has a label
// beginning with "xn--" (any case). Such hosts are mapped by Unicode tables
// this program does not carry; the parser refuses them instead, so for these
// entries the test checks that refusal and then reports the entry skipped.
// Entries with such hosts that expect failure stay in scope: the refusal
// matches them.

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The JSON source holds unpaired surrogate escapes, which the JSON reader
// rejects. A page's string reaches the parser as a scalar-value string, where
// an unpaired surrogate has become U+FFFD; do the same to the source text.
std::string replace_unpaired_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i) -> std::optional<unsigned> {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
    for (std::size_t k = i + 2; k < i + 6; ++k)
      if (!is_hex(text[k])) return std::nullopt;
    return static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const auto unit = escape_at(i);
    if (!unit) {  // another escape: copy it whole so "\\u" is not misread
      out += text.substr(i, 2);
      i += 2;
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    if (high) {
      const auto next = escape_at(i + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 12;
        continue;
      }
    }
    out += (high || low) ? std::string("\\uFFFD") : text.substr(i, 6);
    i += 6;
  }
  return out;
}

struct DataEntry {
  std::size_t index = 0;  // position in the JSON array
  json data;
};

// Shown in test output and by ctest for each case: the input and base.
void PrintTo(const DataEntry& entry, std::ostream* out) {
  *out << "input " << entry.data.at("input").dump() << ", base " << entry.data.at("base").dump();
}

std::vector<DataEntry> load_entries() {
  const auto text = read_file(std::string(KELMORA_TESTDATA_DIR) + "/urltestdata.json");
  const auto all = json::parse(replace_unpaired_surrogates(text), nullptr, /*allow_exceptions=*/false);
  std::vector<DataEntry> entries;
  if (!all.is_array()) return entries;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].is_object()) entries.push_back({i, all[i]});
  return entries;
}

bool needs_idna_mapping(const json& entry) {
  if (entry.value("failure", false)) return false;
  const auto protocol = entry.at("protocol").get<std::string>();
  Url scheme_only;
  scheme_only.scheme = protocol.substr(0, protocol.size() - 1);
  if (!scheme_only.is_special()) return false;
  std::string input;
  for (char c : entry.at("input").get<std::string>())
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  const auto first = input.find_first_of("/\\?#");
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (first == std::string::npos || first + 1 >= input.size() || !is_slash(input[first]) || !is_slash(input[first + 1]))
    return false;
  const auto start = first + 2;
  const auto end = input.find_first_of("/\\?#", start);
  std::string authority = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const auto at = authority.rfind('@');
  const auto host = percent_decode(at == std::string::npos ? authority : authority.substr(at + 1));
  for (char c : host)
    if (static_cast<unsigned char>(c) > 0x7F) return true;
  std::size_t label_start = 0;
  while (label_start <= host.size()) {
    const auto dot = host.find('.', label_start);
    const auto label = host.substr(label_start, dot == std::string::npos ? std::string::npos : dot - label_start);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-')
      return true;
    if (dot == std::string::npos) break;
    label_start = dot + 1;
  }
  return false;
}

std::optional<Url> parse_entry(const json& entry) {
  const auto input = entry.at("input").get<std::string>();
  if (entry.at("base").is_null()) return parse(input);
  const auto base = parse(entry.at("base").get<std::string>());
  if (!base) return std::nullopt;
  return parse(input, &*base);
}

class UrlTestData : public ::testing::TestWithParam<DataEntry> {};

TEST_P(UrlTestData, MatchesExpectedResult) {
  const auto& entry = GetParam().data;
  SCOPED_TRACE("input: " + entry.at("input").dump() + ", base: " + entry.at("base").dump());
  const auto url = parse_entry(entry);

  if (needs_idna_mapping(entry)) {
    EXPECT_FALSE(url.has_value()) << "a host needing IDNA mapping must be refused, got " << url->href();
    GTEST_SKIP() << "host needs IDNA mapping";
  }
  if (entry.value("failure", false)) {
    EXPECT_FALSE(url.has_value()) << "expected failure, got " << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << "expected " << entry.at("href").get<std::string>();
  EXPECT_EQ(url->href(), entry.at("href").get<std::string>());
  EXPECT_EQ(url->protocol(), entry.at("protocol").get<std::string>());
  EXPECT_EQ(url->username, entry.at("username").get<std::string>());
  EXPECT_EQ(url->password, entry.at("password").get<std::string>());
  EXPECT_EQ(url->host_with_port(), entry.at("host").get<std::string>());
  EXPECT_EQ(url->hostname(), entry.at("hostname").get<std::string>());
  EXPECT_EQ(url->port_string(), entry.at("port").get<std::string>());
  EXPECT_EQ(url->pathname(), entry.at("pathname").get<std::string>());
  EXPECT_EQ(url->search(), entry.at("search").get<std::string>());
  EXPECT_EQ(url->hash(), entry.at("hash").get<std::string>());
  if (entry.contains("origin")) {
    EXPECT_EQ(url->origin(), entry.at("origin").get<std::string>());
  }

  // The serialization is a fixed point: parsing href again gives the same URL.
  const auto again = parse(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(WebPlatformData, UrlTestData, ::testing::ValuesIn(load_entries()),
                         [](const ::testing::TestParamInfo<DataEntry>& info) {
                           return "entry" + std::to_string(info.param.index);
                         });

// ---------------------------------------------------------------------------
// Addresses whose scheme, host and origin decide whether a page is the
// shell's own content ("shell" scheme, host "localhost") or remote.

struct AddressCase {
  std::string_view input;
  std::string_view scheme;
  std::string_view username;
  std::string_view hostname;
  std::string_view port;
  std::string_view pathname;
  std::string_view href;
  std::string_view origin;
};

TEST(UrlAddresses, ShellAndRemoteAddressesHaveTheirOwnHostAndOrigin) {
  const AddressCase cases[] = {
      // A longer host that begins with "localhost" is another host.
      {"shell://localhost.example.org/", "shell", "", "localhost.example.org", "", "/",
       "shell://localhost.example.org/", "null"},
      // "localhost" before "@" is a user name; the host is after it.
      {"shell://localhost@example.org/", "shell", "localhost", "example.org", "", "/", "shell://localhost@example.org/",
       "null"},
      // The scheme is lower-cased, but the host of a non-special scheme is
      // opaque and keeps its case: this is not the host "localhost".
      {"SHELL://LOCALHOST/", "shell", "", "LOCALHOST", "", "/", "shell://LOCALHOST/", "null"},
      // A non-special scheme has no default port, so ":80" stays.
      {"shell://localhost:80/", "shell", "", "localhost", "80", "/", "shell://localhost:80/", "null"},
      {"http://localhost/", "http", "", "localhost", "", "/", "http://localhost/", "http://localhost"},
      {"shell://localhost", "shell", "", "localhost", "", "", "shell://localhost", "null"},
      {"https://drevanta.com/kelmora/", "https", "", "drevanta.com", "", "/kelmora/", "https://drevanta.com/kelmora/",
       "https://drevanta.com"},
      // A special scheme lower-cases its host and drops its default port.
      {"HTTPS://DREVANTA.COM:443/kelmora/", "https", "", "drevanta.com", "", "/kelmora/",
       "https://drevanta.com/kelmora/", "https://drevanta.com"},
      {"https://drevanta.com:8443/", "https", "", "drevanta.com", "8443", "/", "https://drevanta.com:8443/",
       "https://drevanta.com:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->username, c.username);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port_string(), c.port);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(UrlAddresses, RelativeAddressResolvesAgainstTheLocalOrigin) {
  const auto base = parse("shell://localhost");
  ASSERT_TRUE(base.has_value());
  const auto url = parse("index.html", &*base);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "shell://localhost/index.html");
  EXPECT_FALSE(parse("index.html").has_value());
}

TEST(UrlAddresses, InternationalizedDomainsAreRefused) {
  for (std::string_view input : {"https://b\xC3\xBC\x63her.example/", "https://b%C3%BCcher.example/",
                                 "https://xn--bcher-kva.example/", "http://XN--a.example/"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse(input).has_value());
  }
  // An opaque host of another scheme is kept, percent-encoded.
  const auto opaque = parse("shell://b\xC3\xBC\x63her/");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->hostname(), "b%C3%BCcher");
}

// Page-supplied addresses can be anything: over generated inputs built from
// the characters that steer the parser, parsing never misbehaves and every
// result serializes to an address that parses back to itself.
TEST(UrlAddresses, GeneratedInputsSerializeToAFixedPoint) {
  static constexpr std::string_view kAlphabet = "ab:/\\?#@[]%.019xX-+ \t\x80\xC3\xA9|^";
  const std::string_view prefixes[] = {"", "http://", "file:", "file://", "sc:", "sc://", "http://[", "//", "/"};
  const auto web_base = parse("http://user:pw@example.org:81/a/b/c?q#f");
  const auto file_base = parse("file:///C:/x/y");
  const auto opaque_base = parse("sc:opaque");
  ASSERT_TRUE(web_base && file_base && opaque_base);
  const Url* bases[] = {nullptr, &*web_base, &*file_base, &*opaque_base};
  std::mt19937 random(20240607);
  for (int i = 0; i < 20000; ++i) {
    std::string input(prefixes[random() % std::size(prefixes)]);
    const auto length = random() % 16;
    for (unsigned k = 0; k < length; ++k) input += kAlphabet[random() % kAlphabet.size()];
    const auto url = parse(input, bases[random() % std::size(bases)]);
    if (!url) continue;
    const auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << input << " -> " << url->href();
    ASSERT_EQ(again->href(), url->href()) << input;
  }
}

// ---------------------------------------------------------------------------

TEST(UrlPercentDecode, DecodesValidTripletsAndKeepsTheRest) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"a%20b", "a b"}, {"%41%zz%4", "A%zz%4"},
      {"%%41", "%A"},   {"%c3%A9", "\xC3\xA9"},
      {"%FF", "\xFF"},  // bytes, not checked as UTF-8
      {"100%", "100%"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
  EXPECT_EQ(percent_decode("a%00b"), std::string("a\0b", 3));
}

TEST(UrlToValidUtf8, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x92\xA9", "plain \xC3\xA9 \xF0\x9F\x92\xA9"},
      {"a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},  // truncated at the end
      {"\xF0\x9F\x92"
       "x",
       "\xEF\xBF\xBD"
       "x"},                                                                     // truncated prefix is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong form
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.input), c.expected);
}

TEST(UrlPercentEncodeComponent, KeepsOnlyUnreservedMarks) {
  EXPECT_EQ(percent_encode_component("plugin:window|set_title"), "plugin%3Awindow%7Cset_title");
  EXPECT_EQ(percent_encode_component("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
  EXPECT_EQ(percent_encode_component(" \"#$%&+,/:;<=>?@[\\]^`{|}"),
            "%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D");
  EXPECT_EQ(percent_encode_component("\xC3\xA9\x7F\xFF"), "%C3%A9%7F%EF%BF%BD");
}

}  // namespace
}  // namespace kelmora::url
