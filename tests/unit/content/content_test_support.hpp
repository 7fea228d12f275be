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

#include "common/log_capture.hpp"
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

using test::LogCapture;
using test::LogRecord;

}  // namespace kelmora::content::testing
