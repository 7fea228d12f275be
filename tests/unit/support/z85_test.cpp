#include "support/z85.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace kelmora::z85 {
namespace {

TEST(Z85Test, ReferenceVector) {
  // The test vector that the encoding's definition gives.
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(encode(bytes), "HelloWorld");
  EXPECT_EQ(decode("HelloWorld"), bytes);
}

TEST(Z85Test, EdgeValuesAndRoundTrips) {
  // The smallest and largest group, and the empty input.
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0, 0, 0, 0}), "00000");
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}), "%nSc0");
  EXPECT_EQ(decode("%nSc0"), (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(decode(""), std::vector<std::uint8_t>{});

  std::mt19937 random(85);
  for (std::size_t length : {4u, 16u, 32u, 400u}) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    auto text = encode(bytes);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), length / 4 * 5);
    EXPECT_EQ(decode(*text), bytes) << *text;
  }
}

TEST(Z85Test, RefusesBadLengthsCharactersAndOverflow) {
  for (std::size_t length : {1u, 2u, 3u, 5u, 17u}) {
    EXPECT_FALSE(encode(std::vector<std::uint8_t>(length, 0x41))) << length << " bytes";
  }
  const std::string refused[] = {
      "Hell",  // not a multiple of 5
      "HelloWorld!",
      "Hello Worl",  // space is not in the alphabet
      "Hell\"World",
      "Hell,World",
      "Hell~World",
      "Hell\\World",
      "Hell'World",
      std::string("Hell\0World", 10),
      "Hell\xc3\xa9orl",  // bytes above 0x7f
      "%nSc1",            // 85^5 - 1 fits in no 32-bit group
      "#####",
  };
  for (const auto& text : refused) EXPECT_FALSE(decode(text)) << text;
}

}  // namespace
}  // namespace kelmora::z85
