/*
 * Parses media type strings and checks the normal form they serialize to, the lookup of parts and
 * the comparison of whole types. Type, subtype and parameter names come out in lower case, while
 * parameter values keep the case they were written in.
 */
#include "support/media_type.hpp"

#include <gtest/gtest.h>

namespace kelmora::media_type {
namespace {

struct ParseCase {
  const char* input;
  const char* serialized;  // nullptr: the input is not a media type
};

TEST(MediaTypeTest, ParsesAndSerializes) {
  // Quotes are written only where the value needs them: "utf-8" loses its quotes, while a value
  // with a space or an empty one keeps them. An empty value survives only if quoted, so x="" stays
  // but z= is dropped.
  const ParseCase cases[] = {
      {"application/json", "application/json"},
      {"APPLICATION/JSON", "application/json"},
      {"  text/plain \t", "text/plain"},
      {"application/json; charset=utf-8", "application/json;charset=utf-8"},
      {"Text/HTML;Charset=UTF-8", "text/html;charset=UTF-8"},
      {"text/plain;charset=\"utf-8\"", "text/plain;charset=utf-8"},
      {"text/plain;x=\"a b\\\"c\"", "text/plain;x=\"a b\\\"c\""},
      {"text/plain;x=\"\"", "text/plain;x=\"\""},
      {"application/json ;", "application/json"},
      // Parameters without a name or a value are skipped, and the first of
      // two with the same name wins.
      {"text/plain;=x;y;z=;charset=a;charset=b", "text/plain;charset=a"},
      {"text/plain;na me=x", "text/plain"},
      {"", nullptr},
      {"json", nullptr},
      {"/json", nullptr},
      {"application/", nullptr},
      {"appli cation/json", nullptr},
      {"application/js on", nullptr},
      {"text/plain(x)", nullptr},
      {"application/json, text/plain", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse(c.input);
    if (!c.serialized) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serialize(), c.serialized);
  }
}

TEST(MediaTypeTest, EssenceAndParameters) {
  auto parsed = parse("Application/JSON; Charset=UTF-8; q=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->essence(), "application/json");
  // The lookup ignores the case of the name, and the value comes back as written.
  EXPECT_EQ(parsed->parameter("CHARSET"), "UTF-8");
  EXPECT_EQ(parsed->parameter("q"), "1");
  EXPECT_FALSE(parsed->parameter("boundary"));
}

TEST(MediaTypeTest, WholeTypeComparisonIncludesParameters) {
  EXPECT_TRUE(parse("APPLICATION/Json")->is("application/json"));
  EXPECT_TRUE(parse("application/json")->is("Application/JSON"));
  EXPECT_FALSE(parse("application/json; charset=utf-8")->is("application/json"));
  // Here values are compared without regard to case as well, so UTF-8 equals utf-8 although
  // serialize() would keep them apart.
  EXPECT_TRUE(parse("application/json; Charset=UTF-8")->is("application/json;charset=utf-8"));
  EXPECT_FALSE(parse("application/jsonx")->is("application/json"));
}

}  // namespace
}  // namespace kelmora::media_type
