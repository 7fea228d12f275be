/*
 * Bounds what page input can cost the shell, by scanning JSON nesting without parsing, shortening
 * echoed text and limiting how often refusals are logged.
 */
#include "bridge/page_input.hpp"

#include <cstdio>
#include <utility>

namespace kelmora::bridge {

bool json_nesting_exceeds(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // A stray closing bracket is ignored at depth 0, where the unsigned count would wrap.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string json_nesting_message() {
  return "JSON value nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
}

std::string capped_echo(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte left out. With limit 4 and the 6 bytes of "abcéd" it is the second
  // byte of é, so end steps back to 3 and "abc" is kept.
  std::size_t end = limit;
  // Step back over continuation bytes so no UTF-8 sequence is cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "... (" + std::to_string(text.size()) + " bytes in all)";
}

WrongKeyReport::WrongKeyReport(Clock clock, Write write) : m_clock(std::move(clock)), m_write(std::move(write)) {}

void WrongKeyReport::refused() {
  std::string line;
  {
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // Unreported refusals do not move m_last_line, so a steady stream still yields lines: refusals
    // at 0, 0.4, 0.9 and 1.2 seconds write at 0 and 1.2, the latter adding 2 more.
    if (m_last_line && now - *m_last_line < std::chrono::seconds(1)) {
      ++m_unreported;
      return;
    }
    m_last_line = now;
    line = std::string(kWrongKeyLine);
    if (m_unreported > 0) {
      line += " (and " + std::to_string(m_unreported) + " more since the previous line)";
      m_unreported = 0;
    }
  }
  // Written outside the lock, so slow output does not hold up other threads' refusals.
  m_write(line);
}

WrongKeyReport& WrongKeyReport::standard_error() {
  static WrongKeyReport report([] { return std::chrono::steady_clock::now(); },
                               [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); });
  return report;
}

}  // namespace kelmora::bridge
