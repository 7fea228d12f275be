/*
 * Turns version text into numbers and identifiers, prints it back and orders versions by
 * precedence. Parsing cuts the text from the right: build metadata, then the pre-release, and what
 * remains must be three dotted numbers; the first error ends it. The comparison relies on the
 * parser having refused leading zeros in numeric pre-release identifiers.
 */
#include "config/semver.hpp"

#include <vector>

namespace kelmora::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

Expected<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return Error("SemVer", std::string("empty ") + std::string(what) + " version number");
  if (part.size() > 1 && part[0] == '0')
    return Error("SemVer", std::string("invalid leading zero in ") + std::string(what) + " version number");
  std::uint64_t value = 0;
  for (char c : part) {
    if (!is_digit(c))
      return Error("SemVer", std::string("unexpected character in ") + std::string(what) + " version number");
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently.
    // 18446744073709551615 still passes: its last step has value 1844674407370955161 and digit 5,
    // which equals the bound. With a last digit of 6 the bound drops by one and the number is
    // refused.
    if (value > (UINT64_MAX - digit) / 10)
      return Error("SemVer", std::string("value of ") + std::string(what) + " version number exceeds u64::MAX");
    value = value * 10 + digit;
  }
  return value;
}

// Keeps empty pieces, so that callers can refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty piece. The pieces are views into `s` and must not outlive its characters.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Expected<void> check_identifiers(std::string_view s, bool numeric_no_leading_zero, std::string_view what) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return Error("SemVer", "empty identifier segment in " + std::string(what));
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return Error("SemVer", "unexpected character in " + std::string(what));
      if (!is_digit(c)) numeric = false;
    }
    // With the flag set, "01" fails while "0" and "0a" pass. Build metadata is checked without it,
    // so "001" is accepted there.
    if (numeric_no_leading_zero && numeric && id.size() > 1 && id[0] == '0')
      return Error("SemVer", "invalid leading zero in " + std::string(what) + " identifier");
  }
  return {};
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

}  // namespace

Expected<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return Error("SemVer", "empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  // The plus is cut first because build metadata may contain hyphens: in "1.0.0+a-b" a search for
  // the hyphen first would take "b" as a pre-release. A second plus stays in the metadata and
  // fails the character check.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (auto r = check_identifiers(v.build, false, "build metadata"); !r) return r.error();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (auto r = check_identifiers(v.pre, true, "pre-release"); !r) return r.error();
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return Error("SemVer", "expected major.minor.patch");
  auto major = parse_number(parts[0], "major");
  if (!major) return major.error();
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return minor.error();
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return patch.error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::weak_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (pre.empty() || other.pre.empty()) {
    if (pre.empty() && other.pre.empty()) return std::weak_ordering::equivalent;
    return pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // Both pre-releases are non-empty from here on, and the first differing identifier decides.
  auto a = split_dots(pre), b = split_dots(other.pre);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]), bn = all_digits(b[i]);
    if (an && bn) {
      // Compared as text, so numbers too long for 64 bits still order correctly. Without leading
      // zeros the longer one is larger (9 before 10), and equal lengths compare digit by digit.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier sorts before one with letters or hyphens: 1.0.0-1 before 1.0.0-alpha.
      return an ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the shorter list sorts first: alpha before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace kelmora::config
