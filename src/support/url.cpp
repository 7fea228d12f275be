/*
 * Turns a URL string into its components and writes those components back out as text. Input
 * passes through prepare_input and then run_parser, a state machine that walks the bytes and fills
 * a Url, using parse_host for the host and shorten_path for dot segments and relative references.
 * Components are percent-encoded as they are stored and hosts are stored already serialized, so
 * the Url getters mostly join strings. A failure at any stage surfaces as nullopt, with no partial
 * Url. The functions share no mutable state between calls.
 */
#include "support/url.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "support/strings.hpp"

// The parser works on UTF-8 bytes rather than decoded code points. That is
// equivalent for every step here: all decisions look at ASCII code points,
// and every percent-encode set contains all code points above U+007E, so a
// non-ASCII code point is encoded byte by byte exactly as its UTF-8 form.
// The input is made valid UTF-8 first, as the conversion of a page's string
// to a scalar-value string does.

namespace kelmora::url {
namespace {

// Outside the range of an unsigned byte, so it fails every character test below. The helpers take
// int for that reason: a caller can pass the end marker without checking for it first.
constexpr int kEof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alphanumeric(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex_digit(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
using strings::ascii_lower;
// The argument must already have passed is_ascii_hex_digit. Anything that is neither a digit nor a
// lower-case letter is treated as 'A' to 'F', so another character would give a meaningless
// number.
int hex_value(int c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// --- Percent-encode sets. Each is a superset of the one before it, except
// the special-query set, which adds "'" to the query set.

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Compared with the fragment set, this one adds '#', which would otherwise start the fragment, and
// leaves '`' as it is.
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// '?' is encoded here because a raw one would end the path when the URL is read again. '%' is not
// in this set, so escapes already present in the input pass through without being encoded twice.
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
         c == '|';
}
// The range '$' to '&' includes '%', which makes this the one set that encodes an existing escape
// again: "%41" becomes "%2541". That suits raw text, not text that is already encoded.
bool in_component_set(unsigned char c) { return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ','; }

using InSet = bool (*)(unsigned char);

void append_encoded(std::string& out, unsigned char c, InSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (set(c)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode_all(std::string_view input, InSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// --- Hosts.

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// Keeps empty pieces, so "a..b" gives three parts and an empty string gives one empty part. The
// result therefore has at least one element, which the callers rely on when they use back(). The
// views point into the argument and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// An IPv4 part in decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values saturate above 2^32, which is already too large for any part.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    const int c = static_cast<unsigned char>(ch);
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping on each digit keeps the next multiplication inside 64 bits: at most 2^40 * 16 + 15.
    // The clamped value stays above every limit parse_ipv4 compares with, so an overlong number is
    // rejected instead of wrapping round to a small one.
    if (value > kCap) value = kCap;
  }
  return value;
}

// A domain whose last label is a number is parsed as an IPv4 address, so
// that "foo.0x4" fails rather than becoming a domain that looks like one.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored, so "1.2.3.4." is still numeric. A lone empty part means the whole
  // domain is empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // The digit test comes before the numeric parse so that a label such as "09" also counts as a
  // number. It is not valid octal, so parse_ipv4 then fails and the host is refused instead of
  // being kept as a domain.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Parts before the last each stand for a single byte. The last part fills all the bytes that
  // remain, which is why its limit is computed separately.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last one covers 5 - n bytes: one part may go up to 2^32 - 1, four parts up to
  // 255. For "127.1" the limit is 2^24, and the result is (127 << 24) + 1, written as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. piece_index is the next slot to fill, and compress records
// the slot where "::" stood. Pieces are stored from the left as they are read, and those after the
// "::" are moved to the right-hand end once the input is used up.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };

  // A leading colon is legal only as part of "::". The main loop expects either a piece or the
  // second colon of a pair, so this case has to be handled before it.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    // This check also guards the array: address has eight slots, so a ninth piece has to fail
    // before anything is written.
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would make it ambiguous how many zeros each one stands for.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          // A digit that follows a zero is rejected, so "01" is not accepted as a part. The range
          // check after each digit keeps the number small enough that it cannot overflow.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal parts share one 16-bit piece: for "1.2" the slot holds 1, then 1 * 0x100 + 2
        // = 0x0102. The index therefore advances after the second and fourth parts.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A single trailing colon, as in "1:", is an error. "1::" passes because the second colon is
      // still unread here and is handled at the top of the loop.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2" the pieces are 1, 0, 2 with compress = 2 and piece_index = 3, so there is one swap:
  // slot 7 with slot 2. This gives 1, six zeros and 2.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::". At index 0 there is no such piece and both are written here.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = address[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Internationalized domain names are not supported: mapping and validating
// them needs the Unicode IDNA tables, which this program does not carry. A
// domain that would need that processing (a non-ASCII code point, or an
// "xn--" label whose decoded form could not be validated) is a failure. The
// shell uses this parser to decide which pages are its own, so refusing an
// address is the safe answer; its own addresses are all ASCII. For an
// all-ASCII domain without "xn--" labels the processing is lower-casing.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    out += ascii_lower(c);
  }
  for (auto label : split(out, '.'))
    if (label.starts_with("xn--")) return std::nullopt;
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  return encode_all(input, in_c0_control_set);
}

// Returns the serialized host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Decoding comes before the checks so that they see the real characters. "ex%61mple.com" becomes
  // "example.com", and "a%2Fb" fails because the decoded '/' is forbidden in a domain.
  const auto domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

// --- Paths.

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// The two characters must be the whole segment: "C|/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The encoded spellings count too. '%' is not in the path encode set, so "%2e" reaches this test
// unchanged, and missing it would let an encoded dot segment stay in the path.
bool is_single_dot_segment(std::string_view s) { return s == "." || strings::iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || strings::iequals(s, ".%2e") || strings::iequals(s, "%2e.") || strings::iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

std::string prepare_input(std::string_view raw) {
  const std::string valid = to_valid_utf8(raw);
  std::string_view view = valid;
  while (!view.empty() && static_cast<unsigned char>(view.front()) <= 0x20) view.remove_prefix(1);
  while (!view.empty() && static_cast<unsigned char>(view.back()) <= 0x20) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char c : view)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// The basic URL parser, without a URL or state override.
std::optional<Url> run_parser(const std::string& input, const Url* base) {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;

  // Bytes are widened as unsigned, so 0xFF reads as 255 and cannot be mistaken for the end marker.
  auto at = [&](std::ptrdiff_t i) -> int {
    return (i >= 0 && i < size) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining = [&]() -> std::string_view {
    const auto from = static_cast<std::size_t>(pointer + 1);
    return from <= input.size() ? std::string_view(input).substr(from) : std::string_view{};
  };
  auto rest_from_pointer = [&]() -> std::string_view {
    const auto from = static_cast<std::size_t>(pointer);
    return from <= input.size() ? std::string_view(input).substr(from) : std::string_view{};
  };

  // Each round handles one byte and then advances. A state that wants its successor to see the
  // same byte decrements pointer first. The end of input is handled as a byte too: the loop stops
  // after a round that leaves pointer at size, while a state that stepped back gets another round,
  // so the following state also sees the end.
  for (;; ++pointer) {
    const int c = at(pointer);
    const bool special = is_special_scheme(url.scheme);
    // A backslash acts as a slash for special schemes only. This is worked out anew each round
    // because url.scheme changes during the parse.
    const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');

    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.is_special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.is_special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = std::string();
            state = State::OpaquePath;
          }
        } else {
          // What looked like a scheme was not one, for example "a/b", so the collected letters are
          // dropped and the input is read again as a relative reference.
          buffer.clear();
          state = State::NoScheme;
          pointer = -1;  // start over from the first code point
        }
        break;

      case State::NoScheme:
        // Without a base there is nothing to resolve against. An opaque path has no segments to
        // resolve within, so such a base accepts nothing but a fragment, and even empty input
        // fails.
        if (!base || (base->has_opaque_path() && c != '#')) return std::nullopt;
        if (base->has_opaque_path()) {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else {
          state = base->scheme != "file" ? State::Relative : State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (url.is_special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Start from a copy of the base and replace what the reference overrides. Empty input
          // keeps the base's path and query, and the base's fragment is not copied. "?q" keeps the
          // path, while a path reference drops the query and the last segment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (url.is_special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A reference with one leading slash keeps the base's authority but not its path, which
          // is left empty for the Path state to fill.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
          ++pointer;
        else
          --pointer;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // Everything before the last "@" is credentials; an earlier "@"
          // belongs to them.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          // The first colon separates user name from password, and later ones are encoded into the
          // password. The flags outlive the buffer, so with "a@b@h" the second round appends
          // "%40b" and the user name becomes "a%40b". The inserted '%' is not in the userinfo set
          // and is not encoded again.
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           in_userinfo_set);
          }
          buffer.clear();
        } else if (ends_authority) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (ends_authority) {
          --pointer;
          // Special schemes need a host. Other schemes may have an empty one, which is stored as
          // "" and stays distinct from having no host at all.
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (ends_authority) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Testing after each digit stops a long port before the 32-bit value could wrap.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return std::nullopt;
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url.scheme) == value)
              url.port.reset();
            else
              url.port = value;
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer()))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer becomes the
            // first path segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // The buffer is already encoded at this point. When a dot segment ends the path, an
          // empty segment is added to keep the trailing slash: "/a/b/.." drops "b" and adds "",
          // giving "/a/". If a slash follows, the next segment supplies that ending.
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // A drive is normalized only as the first segment, so "C|" becomes "C:" and
            // shorten_path can recognize it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          // Needed after the move above, which leaves the string's content unspecified, and to
          // discard dot segments.
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
        }
        break;

      // url.query must already hold a string, because it is dereferenced when the query ends. Each
      // transition into this state assigns an empty one first, and those into Fragment do the same
      // for url.fragment.
      case State::Query:
        if (c == '#' || c == kEof) {
          *url.query += encode_all(buffer, special ? in_special_query_set : in_query_set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }

    if (pointer >= size) break;
  }
  return url;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_with_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without this, a path starting with an empty segment would read back
    // as a host.
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_with_port() const {
  if (!host) return {};
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_string() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query and an absent one both give "". Callers that need to tell them apart have to look
// at the query field.
std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : std::string(); }

std::string Url::origin() const {
  if (scheme == "blob") {
    // A blob URL carries the origin of the URL in its path, for web schemes.
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_with_port();
  return "null";
}

// The prepared string is a temporary that lives until run_parser returns. The resulting Url owns
// its strings, so it depends on neither the input nor the base afterwards.
std::optional<Url> parse(std::string_view input, const Url* base) { return run_parser(prepare_input(input), base); }

// An unset result also means "no default" to the Port state, so every explicit port of a
// non-special scheme is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = input[i];
    // Both digits have to be inside the input. A '%' that is cut short or followed by other
    // characters is copied as it is, and the bytes after it are examined normally. Decoding is
    // done once: "%2541" becomes "%41".
    if (c == '%' && i + 2 < input.size() && is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Existing escapes are left alone, since '%' is in none of these four sets. A literal percent sign
// therefore cannot be told from the start of an escape afterwards.
std::string percent_encode(std::string_view input, EncodeSet set) {
  switch (set) {
    case EncodeSet::Fragment: return encode_all(input, in_fragment_set);
    case EncodeSet::Query: return encode_all(input, in_query_set);
    case EncodeSet::SpecialQuery: return encode_all(input, in_special_query_set);
    case EncodeSet::Path: return encode_all(input, in_path_set);
  }
  return std::string(input);
}

std::string percent_encode_component(std::string_view input) {
  return encode_all(to_valid_utf8(input), in_component_set);
}

// The lead byte fixes how many continuation bytes must follow and which range the first of them
// may have. Well-formed sequences are copied unchanged, so applying this twice gives the same
// result as once.
std::string to_valid_utf8(std::string_view bytes) {
  // The UTF-8 decoder of the Encoding standard: each maximal ill-formed
  // subsequence becomes one U+FFFD.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b <= 0x7F) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. They fall
    // to the last branch and are replaced one byte at a time.
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      // The narrowed ranges exclude overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED)
      // and values above U+10FFFF (after 0xF4).
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
      if (next < lower || next > upper) break;
      // The special range applies to the first continuation byte only, so the normal one is
      // restored for the rest.
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out.append(bytes.substr(i, needed + 1));
    } else {
      out += kReplacement;
    }
    // Skips the lead byte and the continuation bytes that were accepted, but not the byte that
    // broke the sequence. For E2 82 41, one replacement covers the first two bytes and the 'A' is
    // then read on its own.
    i += 1 + seen;
  }
  return out;
}

}  // namespace kelmora::url
