/*
 * Turns a media-type text into lowered type, subtype and parameters, and writes such a value back
 * in one canonical spelling. parse() gives up on a bad type or subtype, then walks the parameters
 * with a position that stands on a ';' at the start of each round. Parsing and serializing share
 * one token test, which also decides when a value needs quotes.
 */
#include "support/media_type.hpp"

#include "support/strings.hpp"

namespace kelmora::media_type {
namespace {

bool is_http_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool is_token(std::string_view s) {
  // Refusing the empty text is what makes parse() reject "/html" and "text/".
  if (s.empty()) return false;
  for (char c : s)
    if (!is_token_char(c)) return false;
  return true;
}

// What may stand in a quoted string: tab, visible ASCII, space and bytes
// 0x80..0xFF.
bool is_quoted_string_char(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and fail the range test without
  // this cast.
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7F);
}

std::string_view trim_trailing_whitespace(std::string_view s) {
  while (!s.empty() && is_http_whitespace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a quoted string starting at the opening quote `text[pos]`; leaves
// `pos` after the closing quote (or at the end when it is missing) and
// returns the unquoted value.
std::string collect_quoted(std::string_view text, std::size_t& pos) {
  std::string value;
  ++pos;  // the opening quote
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      ++pos;
      break;
    }
    if (c == '\\') {
      ++pos;
      // A backslash at the very end has nothing to escape and is kept as a character of the value.
      if (pos >= text.size()) {
        value += '\\';
        break;
      }
    }
    value += text[pos];
    ++pos;
  }
  return value;
}

}  // namespace

std::string MediaType::essence() const { return type + "/" + subtype; }

std::string MediaType::serialize() const {
  std::string out = essence();
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    // An empty value is not a token, so it is written as a pair of quotes and survives another
    // parse.
    if (is_token(value)) {
      out += value;
    } else {
      out += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

std::optional<std::string> MediaType::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters)
    if (strings::iequals(key, name)) return value;
  return std::nullopt;
}

// `other` is compared as written, so it must use the serialized spelling:
// "text/html;charset=utf-8" can match, the same text with a space after the ';' cannot.
bool MediaType::is(std::string_view other) const { return strings::iequals(serialize(), other); }

std::optional<MediaType> parse(std::string_view text) {
  while (!text.empty() && is_http_whitespace(text.front())) text.remove_prefix(1);
  text = trim_trailing_whitespace(text);

  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto type = text.substr(0, slash);
  if (!is_token(type)) return std::nullopt;

  std::size_t pos = slash + 1;
  const auto semicolon = text.find(';', pos);
  const auto subtype =
      trim_trailing_whitespace(text.substr(pos, semicolon == std::string_view::npos ? text.npos : semicolon - pos));
  if (!is_token(subtype)) return std::nullopt;

  MediaType result;
  result.type = strings::to_ascii_lower(type);
  result.subtype = strings::to_ascii_lower(subtype);
  pos = semicolon == std::string_view::npos ? text.size() : semicolon;

  // Parameters: malformed ones are skipped, as browsers do, rather than
  // failing the whole value.
  while (pos < text.size()) {
    ++pos;  // the ';'
    while (pos < text.size() && is_http_whitespace(text[pos])) ++pos;

    // Space before the '=' stays in the name, so "a =1" fails the token check below and is
    // dropped.
    std::size_t name_end = pos;
    while (name_end < text.size() && text[name_end] != ';' && text[name_end] != '=') ++name_end;
    const std::string name = strings::to_ascii_lower(text.substr(pos, name_end - pos));
    pos = name_end;
    if (pos >= text.size()) break;
    // A name without '=' is dropped; `pos` stays on the ';' that the next round steps over.
    if (text[pos] == ';') continue;
    ++pos;  // the '='
    if (pos >= text.size()) break;

    std::string value;
    if (text[pos] == '"') {
      // Text between the closing quote and the next ';' is ignored: a="x"y;b=1 gives a the value x
      // and b the value 1.
      value = collect_quoted(text, pos);
      while (pos < text.size() && text[pos] != ';') ++pos;
    } else {
      std::size_t value_end = pos;
      while (value_end < text.size() && text[value_end] != ';') ++value_end;
      value = std::string(trim_trailing_whitespace(text.substr(pos, value_end - pos)));
      pos = value_end;
      // Only an unquoted empty value drops its parameter: of a=;b="" just b remains.
      if (value.empty()) continue;
    }

    bool value_ok = true;
    for (char c : value)
      if (!is_quoted_string_char(c)) value_ok = false;
    // Rejected parameters do not count as seen, so a later valid one of the same name is still
    // taken.
    if (is_token(name) && value_ok && !result.parameter(name)) result.parameters.emplace_back(name, std::move(value));
  }
  return result;
}

}  // namespace kelmora::media_type
