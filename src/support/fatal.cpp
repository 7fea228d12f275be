/*
 * Puts the calling thread's stored name, the source place and the message into one report, then
 * either just writes it or passes it as an Outcome to end_process(), which ends the process.
 */
#include "support/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelmora {
namespace {
thread_local std::string t_thread_name;

std::string failure_report(std::string_view message, SourcePlace where) {
  const std::string& name = t_thread_name.empty() ? std::string("<unnamed>") : t_thread_name;
  return "thread '" + name + "' failed at " + where.file + ":" + std::to_string(where.line) + ":\n" +
         std::string(message) + "\n";
}

}  // namespace

void write_to_stderr(std::string_view text) {
  // Earlier standard output goes out first, so it stays ahead of this text when both streams share
  // a terminal.
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

Outcome Outcome::failure(std::string_view message, SourcePlace where) {
  return Outcome{kFailureStatus, failure_report(message, where)};
}

void end_process(const Outcome& outcome) {
  if (!outcome.report.empty()) write_to_stderr(outcome.report);
  // _Exit runs no atexit handlers or static destructors and need not flush, so buffered output has
  // to leave here.
  std::fflush(nullptr);
  std::_Exit(outcome.status);
}

void set_thread_name(std::string name) { t_thread_name = std::move(name); }

const std::string& thread_name() { return t_thread_name; }

void write_failure_report(std::string_view message, SourcePlace where) {
  write_to_stderr(failure_report(message, where));
}

void fatal(std::string_view message, SourcePlace where) { end_process(Outcome::failure(message, where)); }

}  // namespace kelmora
