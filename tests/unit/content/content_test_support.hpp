#pragma once
// Helpers shared by the content tests: Brotli-compressed tables built from
// plain text, and a log sink that records what the handler logs.

#include <brotli/encode.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/asset_table.hpp"
#include "support/log.hpp"

namespace kelmora::content::testing {

inline constexpr std::string_view k_blank_page =
    "<!doctype html>\n"
    "<html>\n"
    "<head><meta charset=\"utf-8\"><title>KELMORA</title></head>\n"
    "<body></body>\n"
    "</html>\n";

inline std::string brotli(std::string_view plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A table from key -> plain content (compressed here).
inline AssetTable::Assets compressed(const std::vector<std::pair<std::string, std::string>>& plain) {
  AssetTable::Assets out;
  for (const auto& [key, content] : plain) out.emplace(key, brotli(content));
  return out;
}

struct LogRecord {
  log::Level level;
  std::string message;
  bool operator==(const LogRecord&) const = default;
};

// Records every log line while it lives.
class LogCapture {
 public:
  LogCapture() {
    m_previous = log::set_sink([this](log::Level level, std::string_view message) {
      std::lock_guard lock(m_mutex);
      m_records.push_back({level, std::string(message)});
    });
  }
  ~LogCapture() { log::set_sink(std::move(m_previous)); }

  std::vector<LogRecord> records() {
    std::lock_guard lock(m_mutex);
    return m_records;
  }
  std::vector<std::string> messages(log::Level level) {
    std::vector<std::string> out;
    for (const auto& record : records())
      if (record.level == level) out.push_back(record.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<LogRecord> m_records;
  log::Sink m_previous;
};

}  // namespace kelmora::content::testing
