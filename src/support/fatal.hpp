#pragma once
// Fatal errors: the standard failure report on standard error (the thread,
// the source location and the message), then exit status 101.

#include <source_location>
#include <string>
#include <string_view>

namespace kelmora {

inline constexpr int kFailureStatus = 101;

// Names the calling thread in failure reports (the OS name may be shorter).
void set_thread_name(std::string name);
const std::string& thread_name();

// Writes the failure report and ends the process with status 101 without
// unwinding.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// The report alone, for a thread whose failure another thread turns into the
// exit.
void write_failure_report(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace kelmora
