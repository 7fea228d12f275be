#pragma once
// A media-type parser ("type/subtype; name=value; ...") after the HTTP and
// MIME-sniffing rules: type, subtype and parameter names are tokens and are
// lowered, values are tokens or quoted strings. Pure functions, safe on any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::media_type {

struct MediaType {
  std::string type;     // lower case
  std::string subtype;  // lower case
  // In the order given; names lower case, values unquoted. A repeated name
  // keeps its first value.
  std::vector<std::pair<std::string, std::string>> parameters;

  // "type/subtype", without parameters.
  std::string essence() const;
  // The whole media type in its canonical text: the essence, then
  // ";name=value" for each parameter, the value quoted when it is not a token.
  std::string serialize() const;
  // The value of the parameter `name` (compared without regard to case).
  std::optional<std::string> parameter(std::string_view name) const;
  // True when the whole media type, parameters included, equals `other`
  // without regard to letter case: "application/json; charset=utf-8" is not
  // "application/json".
  bool is(std::string_view other) const;

  bool operator==(const MediaType&) const = default;
};

// Parses `text`; nullopt when it is not a media type.
std::optional<MediaType> parse(std::string_view text);

}  // namespace kelmora::media_type
