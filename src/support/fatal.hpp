#pragma once
// How the process ends. Every end goes through end_process(): the entry with
// the outcome of start-up and run, a fatal error at the place it happens.
// A failure writes the standard report on standard error (the thread, the
// source location and the message) and ends with exit status 101.

#include <string>
#include <string_view>

namespace kelmora {

inline constexpr int kFailureStatus = 101;
// The windows could not be made when the loop became ready.
inline constexpr int kSetupFailureStatus = 1;

// Where a failure was raised. std::source_location needs a builtin that
// clang 14 lacks with libstdc++ 12; the file and line builtins below exist in
// both of Debian's compilers and fill in the caller's place the same way.
struct SourcePlace {
  const char* file = "";
  unsigned line = 0;

  static constexpr SourcePlace current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourcePlace{file, line};
  }
};

// The outcome of start-up and run: the exit status and what standard error
// gets first (empty for an orderly end).
struct Outcome {
  int status = 0;
  std::string report;

  static Outcome exit(int status) { return Outcome{status, {}}; }
  // The standard failure report of the calling thread, status 101.
  static Outcome failure(std::string_view message, SourcePlace where = SourcePlace::current());
};

// Writes the outcome's report, flushes every stream and ends the process with
// its status, without unwinding.
[[noreturn]] void end_process(const Outcome& outcome);

// Writes `text` on standard error at once, for a line a person must see
// while the process goes on.
void write_to_stderr(std::string_view text);

// Names the calling thread in failure reports (the OS name may be shorter).
void set_thread_name(std::string name);
const std::string& thread_name();

// Ends the process at once with the standard failure report and status 101.
[[noreturn]] void fatal(std::string_view message, SourcePlace where = SourcePlace::current());

// The report alone, for a thread whose failure another thread turns into the
// exit.
void write_failure_report(std::string_view message, SourcePlace where = SourcePlace::current());

}  // namespace kelmora
