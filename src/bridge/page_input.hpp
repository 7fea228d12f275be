#pragma once
// Limits on what a page can make the shell do with its input: how deep a
// JSON value may nest before the shell reads it, how much of a page's text
// an error message repeats, and how often a refused wrong-key request is
// reported on standard error.
//
// Thread rule: the free functions are pure; WrongKeyReport may be used from
// any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::bridge {

// The deepest nesting of arrays and objects a request's JSON may have. The
// page scripts refuse deeper payloads before sending them, with the same
// limit.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether the arrays and objects of `text` (read as JSON, strings skipped)
// nest deeper than `limit`. One pass, no recursion; text that is not JSON is
// judged by its brackets alone.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kMaxJsonNesting);

// The message for a JSON text refused by json_nesting_exceeds().
std::string json_nesting_message();

// How many bytes of a page's text an error message repeats.
inline constexpr std::size_t kMaxEcho = 256;

// `text` itself when it has at most `limit` bytes; otherwise its first bytes
// (never ending inside a UTF-8 sequence) followed by
// "... (<total> bytes in all)".
std::string capped_echo(std::string_view text, std::size_t limit = kMaxEcho);

// Reports refused wrong-key requests: the first one at once, then at most one
// line a second; a line written after a quiet spell also says how many
// refusals went unreported since the line before. Neither key is ever part of
// a line.
class WrongKeyReport {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Write = std::function<void(const std::string& line)>;

  WrongKeyReport(Clock clock, Write write);

  void refused();

  // The process's report, writing to standard error.
  static WrongKeyReport& standard_error();

 private:
  std::mutex m_mutex;
  Clock m_clock;
  Write m_write;
  std::optional<std::chrono::steady_clock::time_point> m_last_line;
  std::uint64_t m_unreported = 0;
};

inline constexpr std::string_view kWrongKeyLine = "refused a page request with a wrong invoke key";

}  // namespace kelmora::bridge
