#pragma once
// Helpers shared by the fuzz targets: the line-based input forms that keep the
// seed corpora readable, and a check that aborts (so libFuzzer keeps the
// input) when an invariant does not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace kelmora::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Cuts the first line (without its "\n") off `text`; the whole text when
// there is no line feed.
inline std::string_view take_line(std::string_view& text) {
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Every occurrence of `from` in `text` replaced with `to`.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) fail(what, detail);
}

// Seed files spell what does not fit the input length as placeholders:
// "@OPEN@" and "@CLOSE@" stand for 60000 opening or closing brackets of
// arrays, "@OPENOBJ@" and "@CLOSEOBJ@" for 30000 levels of objects
// ({"a": ... }), and "@BIG@" for 256 KiB of letters.
inline std::string expand_sizes(std::string text) {
  if (text.find('@') == std::string::npos) return text;
  static const std::string open_objects = [] {
    std::string out;
    for (int i = 0; i < 30000; ++i) out += "{\"a\":";
    return out;
  }();
  static const std::pair<std::string_view, std::string> expansions[] = {
      {"@OPENOBJ@", open_objects},          {"@CLOSEOBJ@", std::string(30000, '}')},
      {"@OPEN@", std::string(60000, '[')},  {"@CLOSE@", std::string(60000, ']')},
      {"@BIG@", std::string(1 << 18, 'x')},
  };
  for (const auto& [placeholder, expansion] : expansions)
    if (text.find(placeholder) != std::string::npos) text = replace_all(std::move(text), placeholder, expansion);
  return text;
}

// Seed files spell the run's invoke key as this placeholder, since the real
// key is made afresh for every run.
inline constexpr std::string_view kKeyPlaceholder = "@KEY@";

}  // namespace kelmora::fuzz
