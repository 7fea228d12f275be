/*
 * Checks the asset table from both ends: the content built into the program, and small tables
 * whose values the tests compress themselves. Lookups return an optional, so a missing key and
 * data that fails to decode look the same to the caller. The policy hashes are stored beside the
 * content and read through separate calls, one global list and one list per page.
 */
#include "content/asset_table.hpp"

#include <gtest/gtest.h>

#include "content_test_support.hpp"

namespace kelmora::content {
namespace {

using testing::brotli;
using testing::k_blank_page;

TEST(EmbeddedAssets, HoldOnlyTheBlankPageWithoutHashes) {
  const AssetTable& table = embedded_assets();
  EXPECT_EQ(table.keys(), std::vector<std::string>{"/index.html"});
  const auto page = table.get("/index.html");
  // Stops the test here if the page is absent, since the next two checks dereference the optional.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 103u);
  EXPECT_EQ(*page, k_blank_page);
  EXPECT_TRUE(table.global_hashes().empty());
  EXPECT_TRUE(table.html_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, MatchTheSourceFileOfThePage) {
  // The generator must embed web/index.html byte for byte.
  std::FILE* file = std::fopen(KELMORA_SOURCE_DIR "/web/index.html", "rb");
  ASSERT_NE(file, nullptr);
  std::string source;
  char buf[512];
  // Appends exactly the count that was read, so the short last block adds no stale bytes from the
  // buffer and zero bytes in the file survive.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) source.append(buf, n);
  std::fclose(file);
  EXPECT_EQ(embedded_assets().get("/index.html"), source);
}

TEST(AssetTable, LooksUpByExactKeyOnly) {
  const AssetTable table(testing::compressed({{"/a.html", "A"}, {"/dir/b.css", "B"}}));
  EXPECT_EQ(table.get("/a.html"), "A");
  EXPECT_EQ(table.get("/dir/b.css"), "B");
  for (const char* key : {"a.html", "/A.html", "/a.html/", "/a", "/dir/", "/dir/b.css?x", ""})
    EXPECT_EQ(table.get(key), std::nullopt) << key;
}

TEST(AssetTable, DamagedDataCountsAsAbsent) {
  const std::string good = brotli("some content that compresses");
  std::string flipped = good;
  // XOR with a non-zero value always changes the byte, so the stream is sure to differ from the
  // good one.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  const AssetTable table({
      {"/good", good},
      {"/garbage", "this is not a brotli stream at all"},
      {"/truncated", good.substr(0, good.size() - 2)},
      {"/trailing", good + "xx"},
      {"/empty", ""},
  });
  EXPECT_EQ(table.get("/good"), "some content that compresses");
  for (const char* key : {"/garbage", "/truncated", "/trailing", "/empty"})
    EXPECT_EQ(table.get(key), std::nullopt) << key;
  // A flipped byte may by chance still decode; it must never decode to the
  // original text, and must not crash.
  const AssetTable damaged({{"/x", flipped}});
  EXPECT_NE(damaged.get("/x"), std::optional<std::string>("some content that compresses"));
}

TEST(AssetTable, RoundTripsLargeBinaryContent) {
  std::string big;
  // The values run from 0 to 250, so the content holds zero bytes and bytes above 127. The largest
  // product, 199999 * 7919, is about 1.58 billion and still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>((i * 7919) % 251));
  const AssetTable table({{"/big.bin", brotli(big)}});
  EXPECT_EQ(table.get("/big.bin"), big);
}

TEST(AssetTable, KeepsGlobalAndPerPageHashes) {
  const AssetTable table(testing::compressed({{"/a.html", "<p>"}}), {{CspHash::Kind::Style, "'sha256-g'"}},
                         {{"/a.html", {{CspHash::Kind::Script, "'sha256-s'"}}}});
  EXPECT_EQ(table.global_hashes(), (std::vector<CspHash>{{CspHash::Kind::Style, "'sha256-g'"}}));
  ASSERT_EQ(table.html_hashes("/a.html").size(), 1u);
  EXPECT_EQ(table.html_hashes("/a.html")[0], (CspHash{CspHash::Kind::Script, "'sha256-s'"}));
  EXPECT_TRUE(table.html_hashes("/b.html").empty());
}

}  // namespace
}  // namespace kelmora::content
