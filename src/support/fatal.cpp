#include "support/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kelmora {
namespace {
thread_local std::string t_thread_name;
}

void set_thread_name(std::string name) { t_thread_name = std::move(name); }

const std::string& thread_name() { return t_thread_name; }

void write_failure_report(std::string_view message, SourcePlace where) {
  const std::string& name = t_thread_name.empty() ? std::string("<unnamed>") : t_thread_name;
  std::string report = "thread '" + name + "' failed at " + where.file + ":" + std::to_string(where.line) +
                       ":\n" + std::string(message) + "\n";
  std::fflush(stdout);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view message, SourcePlace where) {
  write_failure_report(message, where);
  std::_Exit(kFailureStatus);
}

}  // namespace kelmora
