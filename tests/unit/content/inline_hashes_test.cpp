// The build tool's hashing of inline blocks, which a configured content
// policy relies on to allow the page's own scripts and styles.

#include <gtest/gtest.h>

#include "../../../tools/embed/inline_hashes.hpp"

namespace kelmora::embed {
namespace {

std::string sha256_base64(std::string_view text) {
  const auto digest = Sha256().digest(text);
  return base64(digest.data(), digest.size());
}

TEST(InlineHashes, DigestMatchesKnownValuesAcrossBlockBoundaries) {
  EXPECT_EQ(sha256_base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(sha256_base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(sha256_base64(std::string(55, 'x')), "1eKFaDzU78AtAhpcYgFGlJWJAQBdb3HongmJ+sd+QHI=");
  EXPECT_EQ(sha256_base64(std::string(64, 'y')), "/78wq5QQeywU11z7RV7JTyAEAN3FzjBODCGJQJDbBV8=");
}

TEST(InlineHashes, HashesInlineScriptsAndStylesOnly) {
  const std::string html =
      "<!doctype html><head>"
      "<script src=\"app.js\"></script>"           // external: no hash
      "<SCRIPT type=\"module\">inline()</SCRIPT>"  // any case
      "<!-- <script>commented()</script> -->"      // inside a comment: no hash
      "<style>\n  body { color: red }\n</style>"
      "<scripts>not a script</scripts>"
      "<script data-x=\"a>b\" data-src=\"y\">b()</script>"  // ">" in a quoted value; data-src is not src
      "<script>let a = \"</scr\" + \"ipt>\";</script>"
      "</head>";
  const auto hashes = inline_hashes(html);
  ASSERT_EQ(hashes.size(), 4u);
  EXPECT_TRUE(hashes[0].script);
  EXPECT_EQ(hashes[0].source, "'sha256-fyoFIuhHbxPnDkt80oY6VkZ+KzhXiXlo1mBKEtnhf54='");
  EXPECT_FALSE(hashes[1].script);
  EXPECT_EQ(hashes[1].source, "'sha256-1SPwgqTXnB6xVjNYhtIGO2BYjIPpwiCC4BFOvhv2Y5I='");
  EXPECT_TRUE(hashes[2].script);
  EXPECT_EQ(hashes[2].source, "'sha256-cf242PFc/kb7xD0Qzhsmd9vvRkc+cWFmbi+k+YvtdKc='");
  EXPECT_EQ(hashes[3].source, "'sha256-wSda71wcwtvIHcrRxRfhbem/pQVO4iJ3NNrpCKI9f8w='");
}

TEST(InlineHashes, UnterminatedMarkupEndsTheScanQuietly) {
  for (const char* html : {"<script>never closed", "<style", "<script a=\"b>", "<!-- open", "<"})
    EXPECT_TRUE(inline_hashes(html).empty()) << html;
}

}  // namespace
}  // namespace kelmora::embed
