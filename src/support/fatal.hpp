#pragma once
// Fatal errors: the standard failure report on standard error (the thread,
// the source location and the message), then exit status 101.

#include <string>
#include <string_view>

namespace kelmora {

inline constexpr int kFailureStatus = 101;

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

// Names the calling thread in failure reports (the OS name may be shorter).
void set_thread_name(std::string name);
const std::string& thread_name();

// Writes the failure report and ends the process with status 101 without
// unwinding.
[[noreturn]] void fatal(std::string_view message, SourcePlace where = SourcePlace::current());

// The report alone, for a thread whose failure another thread turns into the
// exit.
void write_failure_report(std::string_view message, SourcePlace where = SourcePlace::current());

}  // namespace kelmora
