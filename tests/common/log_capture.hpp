/*
 * Puts a recording sink into the logger for the lifetime of a LogCapture and restores the earlier
 * sink at the end; the recording sink passes nothing on to it. One mutex guards the records, so
 * lines may arrive from several threads. Nested captures must end in reverse order of creation.
 */
#pragma once
// Records every log line while it lives (for the fast and the engine tests).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace kelmora::test {

struct LogRecord {
  log::Level level;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

class LogCapture {
 public:
  LogCapture() {
    m_previous = log::set_sink([this](log::Level level, std::string_view message) {
      std::lock_guard lock(m_mutex);
      m_records.push_back({level, std::string(message)});
    });
  }
  ~LogCapture() { log::set_sink(std::move(m_previous)); }
  // The sink holds this object's address, so a copied or moved capture would leave it pointing at
  // the wrong one.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  std::vector<std::string> messages(log::Level level) {
    std::vector<std::string> out;
    // Walks a copy, so the lock is not held during the loop.
    for (const auto& record : records())
      if (record.level == level) out.push_back(record.message);
    return out;
  }
  int count(log::Level level, const std::string& message) {
    int n = 0;
    for (const auto& record : records()) n += record.level == level && record.message == message;
    return n;
  }
  bool has(log::Level level, const std::string& message) { return count(level, message) > 0; }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<LogRecord> m_records;
  log::Sink m_previous;
};

}  // namespace kelmora::test
