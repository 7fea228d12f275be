#pragma once
// How the shell names a web site to a person in its questions, and which
// addresses count as a site. Pure functions, safe on any thread.
//
// Internationalised host names reach the shell in their ASCII form (labels
// beginning "xn--"), as the engine serializes an origin, and are named in
// that form: Unicode letters that look alike ("а" and "a") could otherwise
// pass one domain off as another.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/url.hpp"

namespace kelmora::shell {

// The most characters of a host shown in full; a longer host loses whole
// labels on the left, but never those of its registrable domain.
inline constexpr std::size_t kMaxShownHostChars = 64;

// `address` parsed, where the URL parser takes it or where it refuses it
// only for "xn--" labels of its host, each valid Punycode. Such a host is
// kept as written (lower case); nullopt otherwise.
std::optional<url::Url> parse_site(std::string_view address);

// The site of `address` (an origin, or any address) as a person reads it:
// "scheme://host[:port]", the port where it is not the scheme's default; no
// user name, password, path or query. A host longer than
// kMaxShownHostChars is shortened from the left at a label boundary, "…"
// standing for the labels left out: its end, the domain the site is
// registered under, is always shown whole. IP addresses are never shortened.
// An address that is no URL is shown only by its last characters.
std::string site_name(std::string_view address);

// Whether a Punycode label (without its "xn--") decodes to a valid name of
// at least one non-ASCII character.
bool is_valid_punycode(std::string_view encoded);

}  // namespace kelmora::shell
