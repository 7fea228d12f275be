/*
 * Looks up compiled-in assets by exact key and decompresses them on request. A read goes from the
 * map through brotli_decompress, which feeds the whole input to a streaming decoder and collects
 * its output in chunks. A missing key and unusable data give the same empty result.
 */
#include "content/asset_table.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <memory>

namespace kelmora::content {

AssetTable::AssetTable(Assets assets, std::vector<CspHash> global_hashes, HtmlHashes html_hashes)
    : m_assets(std::move(assets)), m_global_hashes(std::move(global_hashes)), m_html_hashes(std::move(html_hashes)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto it = m_assets.find(key);
  if (it == m_assets.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

// The span points into the table's own vector, so it must not outlive the table.
std::span<const CspHash> AssetTable::html_hashes(std::string_view key) const {
  const auto it = m_html_hashes.find(key);
  if (it == m_html_hashes.end()) return {};
  return it->second;
}

// The keys come out sorted, as the map holds them.
std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  out.reserve(m_assets.size());
  for (const auto& [key, _] : m_assets) out.push_back(key);
  return out;
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  // The deleter frees the decoder on each return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::uint8_t chunk[16384];
  for (;;) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined, because the final call can deliver bytes and report
    // success together.
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what the
        // build put there.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is consumed
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

}  // namespace kelmora::content
