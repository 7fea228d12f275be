/*
 * Checks the size, freshness and comparison of the generated invoke key.
 */
#include "bridge/invoke_key.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/z85.hpp"

namespace kelmora::bridge {
namespace {

InvokeKey make_key() {
  auto key = InvokeKey::generate();
  EXPECT_TRUE(key.ok()) << key.error().debug();
  return std::move(*key);
}

// Z85 writes 4 bytes as 5 characters, so 16 bytes give 20.
TEST(InvokeKeyTest, IsTwentyZ85CharactersOfSixteenBytes) {
  const InvokeKey key = make_key();
  EXPECT_EQ(key.text().size(), 20u);
  auto bytes = z85::decode(key.text());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 16u);
}

TEST(InvokeKeyTest, EveryKeyIsNew) { EXPECT_NE(make_key().text(), make_key().text()); }

TEST(InvokeKeyTest, MatchesOnlyItsOwnText) {
  const InvokeKey key = make_key();
  const std::string& text = key.text();
  std::string first_differs = text;
  // Picks b when the character is already a, so the altered text differs from the key whatever was
  // generated.
  first_differs.front() = first_differs.front() == 'a' ? 'b' : 'a';
  std::string last_differs = text;
  last_differs.back() = last_differs.back() == 'a' ? 'b' : 'a';

  EXPECT_TRUE(key.matches(text));
  // The entries with NUL characters make sure the whole length is compared: a comparison that
  // stopped at the first NUL would accept the key with one appended.
  const std::string refused[] = {
      "",
      first_differs,
      last_differs,
      text.substr(0, 19),
      text + "x",
      text + std::string(1, '\0'),
      std::string(text.size(), '\0'),
      make_key().text(),
  };
  for (const auto& presented : refused) EXPECT_FALSE(key.matches(presented)) << "presented length " << presented.size();
}

}  // namespace
}  // namespace kelmora::bridge
