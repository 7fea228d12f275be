#pragma once
// The shell's own page content, compiled in. Each asset is held as a Brotli
// stream and decompressed again on every read (nothing is cached). The table
// is read-only once built, so any thread may read it without a lock.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::content {

// A content-policy hash of one inline script or style block, held as the text
// of a policy source, for example 'sha256-...'.
struct CspHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string source;

  bool operator==(const CspHash&) const = default;
};

class AssetTable {
 public:
  using Assets = std::map<std::string, std::string, std::less<>>;
  using HtmlHashes = std::map<std::string, std::vector<CspHash>, std::less<>>;

  // `assets` maps keys ("/" followed by a path) to Brotli-compressed bytes.
  explicit AssetTable(Assets assets, std::vector<CspHash> global_hashes = {}, HtmlHashes html_hashes = {});

  // The decompressed content of the asset with exactly this key, or nullopt
  // when there is no such key or its data does not decompress cleanly.
  std::optional<std::string> get(std::string_view key) const;

  // Hashes that apply to every HTML asset.
  const std::vector<CspHash>& global_hashes() const { return m_global_hashes; }
  // Hashes of the inline blocks of the HTML asset `key` (empty when none).
  std::span<const CspHash> html_hashes(std::string_view key) const;

  std::vector<std::string> keys() const;

 private:
  Assets m_assets;
  std::vector<CspHash> m_global_hashes;
  HtmlHashes m_html_hashes;
};

// The table generated from web/ when the program is built.
const AssetTable& embedded_assets();

// Decompresses one complete Brotli stream; nullopt when the data is damaged,
// truncated or followed by trailing bytes.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace kelmora::content
