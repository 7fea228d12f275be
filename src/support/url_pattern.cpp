/*
 * Compiles a full-URL pattern into eight component matchers and tests parsed URLs against them.
 * tokenize() settles what is plain, escaped or a group; compile() cuts the token list into ranges
 * at unescaped separators, and make_component() turns a range into literal, segment and any parts.
 * Literals pass through a canonicalizing function chosen per component, because test() compares
 * them byte for byte with what the URL parser left. The protocol is compiled first, since host
 * case, default port and query encoding depend on its literal scheme. The first error ends
 * compilation, so no half-built pattern is returned.
 */
#include "support/url_pattern.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include "support/strings.hpp"

namespace kelmora::url {
namespace {

Error pattern_error(std::string_view pattern, std::string_view what) {
  return Error("UrlPattern", "invalid URL pattern `" + std::string(pattern) + "`: " + std::string(what));
}

// is_char() is false for an Escaped token with the same text, which is how "\/" stays literal
// while a plain "/" splits the pattern. A plain "?" is a Modifier, so it is recognised by kind and
// value instead.
struct Token {
  enum class Kind { Char, Escaped, Name, Asterisk, Modifier };
  Kind kind;
  std::string value;  // the character, or the group's name
  bool is_char(char c) const { return kind == Kind::Char && value.size() == 1 && value[0] == c; }
};

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Splits the pattern into tokens, refusing everything outside the supported
// subset so that it can never be read as a wider pattern than written.
Expected<std::vector<Token>> tokenize(std::string_view pattern) {
  std::vector<Token> tokens;
  auto follows_group = [&] {
    return !tokens.empty() && (tokens.back().kind == Token::Kind::Name || tokens.back().kind == Token::Kind::Asterisk);
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Where char is signed, bytes from 0x80 up are negative and would be reported as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) return pattern_error(pattern, "non-ASCII text is not supported");
    if (byte < 0x20 || byte == 0x7f) return pattern_error(pattern, "control characters are not allowed");
    switch (c) {
      case '\\': {
        if (i + 1 >= pattern.size()) return pattern_error(pattern, "a trailing \"\\\" escapes nothing");
        const auto next = static_cast<unsigned char>(pattern[i + 1]);
        // The same limits as for unescaped bytes; the ++i below consumes this character, so the
        // checks at the top of the loop never see it.
        if (next >= 0x80 || next < 0x20 || next == 0x7f)
          return pattern_error(pattern, "only printable ASCII characters can be escaped");
        tokens.push_back({Token::Kind::Escaped, std::string(1, pattern[++i])});
        break;
      }
      case '*':
        if (follows_group()) return pattern_error(pattern, "group modifiers are not supported");
        tokens.push_back({Token::Kind::Asterisk, "*"});
        break;
      case '?':
      case '+':
        if (follows_group()) return pattern_error(pattern, "group modifiers are not supported");
        tokens.push_back({Token::Kind::Modifier, std::string(1, c)});
        break;
      case '(':
      case ')': return pattern_error(pattern, "regular-expression groups are not supported");
      case '{':
      case '}': return pattern_error(pattern, "\"{...}\" groups are not supported");
      case ':':
        if (i + 1 < pattern.size() && static_cast<unsigned char>(pattern[i + 1]) >= 0x80)
          return pattern_error(pattern, "non-ASCII group names are not supported");
        // A digit cannot start a name, so the colon of ":8080" stays a plain Char and can
        // introduce a port. A named port group therefore takes two colons, as in "a.b::port".
        if (i + 1 < pattern.size() && is_name_start(pattern[i + 1])) {
          std::size_t end = i + 1;
          while (end < pattern.size() && is_name_char(pattern[end])) ++end;
          tokens.push_back({Token::Kind::Name, std::string(pattern.substr(i + 1, end - i - 1))});
          // Stops one short because the loop steps on: for ":id/x" at i = 0, end is 3, the name is
          // "id" and the next round reads the "/".
          i = end - 1;
        } else {
          tokens.push_back({Token::Kind::Char, ":"});
        }
        break;
      default: tokens.push_back({Token::Kind::Char, std::string(1, c)});
    }
  }
  return tokens;
}

using TokenRange = std::pair<std::size_t, std::size_t>;  // [first, last)

// Literal text of a component in the form the URL parser leaves it in.
using Canonicalize = std::string (*)(std::string_view);

std::string keep(std::string_view s) { return std::string(s); }
std::string lower(std::string_view s) { return strings::to_ascii_lower(s); }

// Literal text is written as the URL parser writes that part.
std::string encode_path(std::string_view s) { return url::percent_encode(s, url::EncodeSet::Path); }
std::string encode_special_query(std::string_view s) { return url::percent_encode(s, url::EncodeSet::SpecialQuery); }
std::string encode_query(std::string_view s) { return url::percent_encode(s, url::EncodeSet::Query); }
std::string encode_fragment(std::string_view s) { return url::percent_encode(s, url::EncodeSet::Fragment); }

// Char and Escaped text gathers in one literal until a group or the end of the range, so
// canonicalize sees whole runs. An empty range gives no parts, and such a component matches only
// empty input. Group names must be unique within one component, not across the pattern.
Expected<UrlPattern::Component> make_component(std::string_view pattern, const std::vector<Token>& tokens,
                                               TokenRange range, char delimiter, Canonicalize canonicalize) {
  UrlPattern::Component component;
  component.delimiter = delimiter;
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    component.parts.push_back({UrlPattern::Part::Kind::Literal, canonicalize(literal)});
    literal.clear();
  };
  std::set<std::string> names;
  for (std::size_t i = range.first; i < range.second; ++i) {
    const Token& token = tokens[i];
    switch (token.kind) {
      case Token::Kind::Char:
      case Token::Kind::Escaped: literal += token.value; break;
      // The "?" that starts the search lies outside the ranges, so what arrives here is a "+" or
      // some other "?", such as the second one in "?a?b".
      case Token::Kind::Modifier:
        return pattern_error(pattern, "\"" + token.value + "\" must be escaped inside a component");
      case Token::Kind::Name:
        if (!names.insert(token.value).second)
          return pattern_error(pattern, "the group name \"" + token.value + "\" is used twice");
        flush();
        component.parts.push_back({UrlPattern::Part::Kind::Segment, token.value});
        break;
      case Token::Kind::Asterisk:
        flush();
        component.parts.push_back({UrlPattern::Part::Kind::Any, {}});
        break;
    }
  }
  flush();
  return component;
}

UrlPattern::Component wildcard() { return {{{UrlPattern::Part::Kind::Any, {}}}, '\0'}; }
UrlPattern::Component exactly(std::string text) {
  UrlPattern::Component c;
  if (!text.empty()) c.parts.push_back({UrlPattern::Part::Kind::Literal, std::move(text)});
  return c;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The protocol's literal text when the whole component is one literal.
std::optional<std::string> literal_text(const UrlPattern::Component& c) {
  // Empty text is a known value; nullopt means that a wildcard or named group takes part.
  if (c.parts.empty()) return std::string();
  if (c.parts.size() == 1 && c.parts[0].kind == UrlPattern::Part::Kind::Literal) return c.parts[0].text;
  return std::nullopt;
}

}  // namespace

bool UrlPattern::Component::matches(std::string_view input) const {
  // Memoised walk over (part, position): linear in parts times input length,
  // so a pattern with several wildcards cannot blow up on a long URL.
  const std::size_t n = input.size();
  // One extra column, since a walk may stand at the end of the input. In the memo -1 is undecided,
  // 0 failed and 1 matched.
  const std::size_t width = n + 1;
  std::vector<std::int8_t> memo((parts.size() + 1) * width, -1);
  // Each call moves on to the next part, so the recursion goes no deeper than the number of parts.
  auto walk = [&](auto&& self, std::size_t p, std::size_t i) -> bool {
    if (p == parts.size()) return i == n;
    std::int8_t& seen = memo[p * width + i];
    if (seen >= 0) return seen == 1;
    bool ok = false;
    const Part& part = parts[p];
    switch (part.kind) {
      case Part::Kind::Literal:
        // Testing starts_with() before recursing keeps the new position within n, so substr()
        // cannot throw and the memo index stays in its row.
        ok = input.substr(i).starts_with(part.text) && self(self, p + 1, i + part.text.size());
        break;
      case Part::Kind::Any:
        for (std::size_t k = i; k <= n && !ok; ++k) ok = self(self, p + 1, k);
        break;
      case Part::Kind::Segment:
        // Starting at i + 1 demands one character, and the break keeps the delimiter out. With
        // parts ":a" and "/x" on "b/x", k = 1 takes "b" and the literal then ends at 3, the
        // input's end.
        for (std::size_t k = i + 1; k <= n && !ok; ++k) {
          if (delimiter != '\0' && input[k - 1] == delimiter) break;
          ok = self(self, p + 1, k);
        }
        break;
    }
    seen = ok ? 1 : 0;
    return ok;
  };
  return walk(walk, 0, 0);
}

Expected<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto tokenized = tokenize(text);
  if (!tokenized) return tokenized.error();
  const std::vector<Token>& tokens = *tokenized;
  const std::size_t count = tokens.size();

  // Protocol: everything up to the first plain ":", which must be followed by "//".
  std::size_t colon = 0;
  while (colon < count && !tokens[colon].is_char(':')) ++colon;
  if (colon == count || colon == 0) return pattern_error(text, "a pattern must start with a protocol");
  // The length test comes first so that both slashes can be read: "a:/" has colon 1 and count 3,
  // and is refused.
  if (colon + 2 >= count || !tokens[colon + 1].is_char('/') || !tokens[colon + 2].is_char('/'))
    return pattern_error(text, "the protocol must be followed by \"//\"");

  // Authority: up to the first "/", "?" or "#".
  const std::size_t authority_begin = colon + 3;
  std::size_t authority_end = authority_begin;
  auto ends_authority = [&](const Token& t) {
    return t.is_char('/') || t.is_char('#') || (t.kind == Token::Kind::Modifier && t.value == "?");
  };
  while (authority_end < count && !ends_authority(tokens[authority_end])) ++authority_end;
  std::size_t host_end = authority_end;
  // Brackets shield the colons of an IPv6 host: in "[::1]:8080" the depth is 1 at the first two
  // and 0 at the last, which ends the host. A further plain colon lands in the port, where the
  // digit check refuses it.
  int brackets = 0;
  for (std::size_t i = authority_begin; i < authority_end; ++i) {
    if (tokens[i].is_char('@')) return pattern_error(text, "credentials are not supported");
    if (tokens[i].is_char('[')) ++brackets;
    if (tokens[i].is_char(']')) --brackets;
    if (brackets == 0 && tokens[i].is_char(':') && host_end == authority_end) host_end = i;
  }

  // Pathname, search and hash.
  std::optional<TokenRange> path, search, hash;
  std::size_t i = authority_end;
  if (i < count && tokens[i].is_char('/')) {
    std::size_t end = i;
    while (end < count && !tokens[end].is_char('#') &&
           !(tokens[end].kind == Token::Kind::Modifier && tokens[end].value == "?"))
      ++end;
    path = TokenRange{i, end};
    i = end;
  }
  // The kind is enough here: the scans above stop only at "/", "?", "#" or the end, so a Modifier
  // at i is a "?".
  if (i < count && tokens[i].kind == Token::Kind::Modifier) {
    std::size_t end = i + 1;
    while (end < count && !tokens[end].is_char('#')) ++end;
    search = TokenRange{i + 1, end};
    i = end;
  }
  if (i < count && tokens[i].is_char('#')) hash = TokenRange{i + 1, count};

  UrlPattern result;
  result.m_text = std::string(text);

  auto protocol = make_component(text, tokens, {0, colon}, '\0', lower);
  if (!protocol) return protocol.error();
  result.m_protocol = std::move(*protocol);
  // The text is already lower case, so "HTTPS" counts as special. A protocol with a group, such as
  // "http*", gives nullopt and so has no default port.
  const std::optional<std::string> scheme = literal_text(result.m_protocol);
  const bool special = scheme && is_special_scheme(*scheme);
  // Opaque hosts of other schemes keep their case in a parsed URL.
  const bool fold_host = !scheme || special;

  auto hostname = make_component(text, tokens, {authority_begin, host_end}, '.', fold_host ? lower : keep);
  if (!hostname) return hostname.error();
  result.m_hostname = std::move(*hostname);

  if (host_end < authority_end) {
    auto port = make_component(text, tokens, {host_end + 1, authority_end}, '\0', keep);
    if (!port) return port.error();
    for (const Part& part : port->parts) {
      if (part.kind != Part::Kind::Literal) continue;
      for (char c : part.text)
        if (c < '0' || c > '9') return pattern_error(text, "a port holds only digits and wildcards");
    }
    // The parser drops a scheme's default port, so the pattern must too.
    if (const auto literal = literal_text(*port); literal && !literal->empty()) {
      // Leading zeros do not count: "00081" has two significant digits and becomes "81". The limit
      // of five keeps stoul() from overflowing and throwing; npos means all zeros, which becomes
      // "0".
      const std::size_t digits = literal->find_first_not_of('0');
      if (digits != std::string::npos && literal->size() - digits > 5)
        return pattern_error(text, "the port is out of range");
      const unsigned long number = std::stoul(*literal);
      if (number > 65535) return pattern_error(text, "the port is out of range");
      const auto standard = scheme ? default_port(*scheme) : std::nullopt;
      // Under https, ":443" loses its only part and then matches just an empty port string,
      // exactly like a pattern with no port.
      if (standard && number == *standard)
        port->parts.clear();
      else
        port->parts[0].text = std::to_string(number);
    }
    result.m_port = std::move(*port);
  } else {
    result.m_port = exactly("");
  }

  result.m_username = wildcard();
  result.m_password = wildcard();

  if (path) {
    auto pathname = make_component(text, tokens, *path, '/', encode_path);
    if (!pathname) return pathname.error();
    result.m_pathname = std::move(*pathname);
  } else if (search || hash) {
    result.m_pathname = exactly(special ? "/" : "");
  } else {
    result.m_pathname = wildcard();
  }

  if (search) {
    auto query = make_component(text, tokens, *search, '\0', special ? encode_special_query : encode_query);
    if (!query) return query.error();
    result.m_search = std::move(*query);
  } else {
    result.m_search = hash ? exactly("") : wildcard();
  }

  if (hash) {
    auto fragment = make_component(text, tokens, *hash, '\0', encode_fragment);
    if (!fragment) return fragment.error();
    result.m_hash = std::move(*fragment);
  } else {
    result.m_hash = wildcard();
  }
  return result;
}

bool UrlPattern::test(const Url& url) const {
  // An absent query or fragment is compared as "", the same as an empty one.
  return m_protocol.matches(url.scheme) && m_username.matches(url.username) && m_password.matches(url.password) &&
         m_hostname.matches(url.hostname()) && m_port.matches(url.port_string()) &&
         m_pathname.matches(url.pathname()) && m_search.matches(url.query.value_or("")) &&
         m_hash.matches(url.fragment.value_or(""));
}

}  // namespace kelmora::url
