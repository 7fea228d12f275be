#include "shell/site_name.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelmora::shell {
namespace {

constexpr std::string_view kAcePrefix = "xn--";
constexpr std::string_view kEllipsis = "…";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ldh(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool starts_with_ace(std::string_view label) {
  if (label.size() < kAcePrefix.size()) return false;
  for (std::size_t i = 0; i < kAcePrefix.size(); ++i)
    if (ascii_lower(label[i]) != kAcePrefix[i]) return false;
  return true;
}

std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// Punycode's parameters (RFC 3492).
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

// The domain of an address whose host the URL parser refused for its "xn--"
// labels: each such label replaced with a stand-in the parser takes, put
// back once it has parsed. Only plain hosts (letters, digits, hyphens and
// dots) are taken this way: nothing is decoded that could change the labels.
std::optional<url::Url> parse_with_ace_labels(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(address.find_first_of("/?#\\", authority), address.size());
  std::size_t host_start = address.rfind('@', authority_end);
  host_start = (host_start == std::string_view::npos || host_start < authority) ? authority : host_start + 1;
  const std::size_t host_end = std::min(address.find(':', host_start), authority_end);
  const std::string_view host = address.substr(host_start, host_end - host_start);

  std::string stand_in;
  std::vector<std::string> labels;
  bool any_ace = false;
  for (std::string_view label : split_labels(host)) {
    std::string lower;
    for (char c : label) {
      lower += ascii_lower(c);
      if (!is_ldh(lower.back())) return std::nullopt;
    }
    if (starts_with_ace(lower)) {
      if (!is_valid_punycode(std::string_view(lower).substr(kAcePrefix.size()))) return std::nullopt;
      any_ace = true;
      // "xn--abc" stands in as "xn-abc": a label the parser takes, never a
      // number, and of the same place among the labels.
      stand_in += "xn-" + lower.substr(kAcePrefix.size());
    } else {
      stand_in += lower;
    }
    stand_in += '.';
    labels.push_back(std::move(lower));
  }
  if (!any_ace) return std::nullopt;
  stand_in.pop_back();

  std::string replaced(address.substr(0, host_start));
  replaced += stand_in;
  replaced += address.substr(host_end);
  auto parsed = url::parse(replaced);
  if (!parsed || !parsed->host || *parsed->host != stand_in) return std::nullopt;
  std::string original;
  for (const auto& label : labels) original += label + '.';
  original.pop_back();
  parsed->host = original;
  return parsed;
}

bool is_ip_address(const std::string& host) {
  if (host.starts_with('[')) return true;
  // A domain never ends in a number: the parser turns such a host into an
  // IPv4 address or refuses it.
  const std::size_t last = host.rfind('.');
  const std::string_view end = std::string_view(host).substr(last == std::string::npos ? 0 : last + 1);
  return !end.empty() && end.find_first_not_of("0123456789") == std::string_view::npos;
}

// How many labels on the right make the domain a site is registered under,
// as far as it can be told without the list of public suffixes: two
// ("example.com"), three under a short second-level of a country
// ("example.co.uk", "example.com.au").
std::size_t registrable_labels(const std::vector<std::string_view>& labels) {
  const std::size_t n = labels.size();
  if (n >= 3 && labels[n - 1].size() == 2 && labels[n - 2].size() <= 3) return 3;
  return std::min<std::size_t>(n, 2);
}

std::string shown_host(const std::string& host) {
  if (host.size() <= kMaxShownHostChars || is_ip_address(host)) return host;
  // A trailing dot (a fully qualified name) stays with the last label.
  const bool rooted = host.ends_with('.');
  const auto labels = split_labels(std::string_view(host).substr(0, host.size() - (rooted ? 1 : 0)));
  const std::size_t must = registrable_labels(labels);
  std::size_t kept = 0, length = rooted ? 1 : 0;
  while (kept < labels.size()) {
    const std::size_t more = labels[labels.size() - 1 - kept].size() + (kept ? 1 : 0);
    // Shown after an ellipsis and a dot.
    if (kept >= must && length + more + 2 > kMaxShownHostChars) break;
    length += more;
    ++kept;
  }
  if (kept == labels.size()) return host;
  return std::string(kEllipsis) + "." + host.substr(host.size() - length);
}

// The last characters of what is no URL, valid UTF-8 with no control
// characters: the start of something long is what misleads.
std::string shown_raw(std::string_view address) {
  std::size_t from = address.size(), chars = 0;
  while (from > 0 && chars < kMaxShownHostChars) {
    --from;
    if ((static_cast<unsigned char>(address[from]) & 0xC0) != 0x80) ++chars;
  }
  std::string out;
  if (from > 0) {
    // One character fewer, for the ellipsis.
    do ++from;
    while (from < address.size() && (static_cast<unsigned char>(address[from]) & 0xC0) == 0x80);
    out = kEllipsis;
  }
  for (char c : url::to_valid_utf8(address.substr(from)))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return out;
}

}  // namespace

bool is_valid_punycode(std::string_view encoded) {
  // The basic code points come before the last hyphen, the rest encode the
  // others; with no hyphen all of it encodes.
  const std::size_t hyphen = encoded.rfind('-');
  std::size_t points = hyphen == std::string_view::npos ? 0 : hyphen;
  std::string_view rest = hyphen == std::string_view::npos ? encoded : encoded.substr(hyphen + 1);
  if (rest.empty()) return false;  // all ASCII: such a label is never written with "xn--"
  for (std::size_t at = 0; at < points; ++at)
    if (static_cast<unsigned char>(encoded[at]) >= 0x80) return false;
  std::uint32_t n = kInitialN, bias = kInitialBias;
  std::uint64_t i = 0;
  while (!rest.empty()) {
    const std::uint64_t old_i = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (rest.empty()) return false;
      const int digit = digit_value(rest.front());
      rest.remove_prefix(1);
      if (digit < 0) return false;
      i += static_cast<std::uint64_t>(digit) * w;
      if (i > 0x10FFFF * 64ull) return false;  // far past any code point
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (static_cast<std::uint32_t>(digit) < t) break;
      w *= kBase - t;
    }
    ++points;
    bias = adapt(static_cast<std::uint32_t>(i - old_i), static_cast<std::uint32_t>(points), old_i == 0);
    const std::uint64_t code = n + i / points;
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    n = static_cast<std::uint32_t>(code);
    i %= points;
    ++i;
  }
  return true;
}

std::optional<url::Url> parse_site(std::string_view address) {
  if (auto parsed = url::parse(address)) return parsed;
  return parse_with_ace_labels(address);
}

std::string site_name(std::string_view address) {
  const auto site = parse_site(address);
  if (!site) return shown_raw(address);
  if (!site->host || site->host->empty()) return site->scheme + ":";
  std::string out = site->scheme + "://" + shown_host(*site->host);
  if (site->port) {
    // Piece by piece: GCC 12 at -O3 takes `":" + std::to_string(...)` for an
    // overlapping copy (-Wrestrict) and fails a build with warnings as errors.
    out += ':';
    out += std::to_string(*site->port);
  }
  return out;
}

}  // namespace kelmora::shell
