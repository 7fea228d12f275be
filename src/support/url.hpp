#pragma once
// A URL parser that follows the WHATWG URL standard for what the shell meets:
// special and non-special schemes, credentials, domain/IPv4/IPv6/opaque hosts,
// default ports, percent-encoding, opaque paths, relative resolution and
// origins. Pure functions, safe on any thread.
//
// Internationalized domain names are not mapped: a special URL whose host
// would need that mapping (a non-ASCII code point, also when percent-encoded,
// or an "xn--" label) fails to parse. Hosts of other schemes are opaque and
// are kept as written, percent-encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::url {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialized host; "" is the empty host
  std::optional<std::uint16_t> port;  // unset when absent or the scheme's default
  std::vector<std::string> path;      // segments, when the path is not opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool is_special() const;
  bool has_opaque_path() const { return opaque_path.has_value(); }

  // The serializations of the standard's URL API.
  std::string href() const;
  std::string protocol() const;        // "https:"
  std::string host_with_port() const;  // `host` getter: hostname[:port]
  std::string hostname() const;
  std::string port_string() const;
  std::string pathname() const;
  std::string search() const;  // "" or "?query"
  std::string hash() const;    // "" or "#fragment"
  // The ASCII serialization of the URL's origin: "null" for an opaque origin.
  std::string origin() const;

  bool operator==(const Url&) const = default;
};

// Parses `input` against an optional `base`; nullopt on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), or nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decodes `input` into bytes (no UTF-8 validation). "%zz" stays as is.
std::string percent_decode(std::string_view input);

// The percent-encode sets a URL's parts are written with.
enum class EncodeSet { Fragment, Query, SpecialQuery, Path };

// Percent-encodes the bytes of `input` that are in `set` (every byte below
// 0x20 or above 0x7E, the space and the set's own characters) as "%XX".
std::string percent_encode(std::string_view input, EncodeSet set);

// Percent-encodes `input` as a URI component: every byte except ASCII
// alphanumerics and - _ . ! ~ * ' ( ) becomes "%XX". Invalid UTF-8 is
// replaced with U+FFFD first.
std::string percent_encode_component(std::string_view input);

// Replaces invalid UTF-8 sequences with U+FFFD, as a lossy UTF-8 decode does.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace kelmora::url
