#include "bridge/page_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmora::bridge {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  const struct {
    std::string text;
    std::size_t limit;
    bool exceeds;
  } cases[] = {
      {"[[1]]", 2, false},
      {"[[1]]", 1, true},
      {R"({"a":{"b":[]}})", 3, false},
      {R"({"a":{"b":[]}})", 2, true},
      // Siblings do not add up.
      {"[[],[],{},[[]]]", 3, false},
      // Brackets inside strings, escaped quotes included, do not count.
      {R"(["[[[[", "\"[[[[", "{{{{\\"])", 1, false},
      {R"(["\\", [[]]])", 2, true},
      // Unbalanced text is judged by its opening brackets.
      {std::string(100000, '['), 512, true},
      {std::string(100000, ']') + "[[", 2, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(json_nesting_exceeds(c.text, c.limit), c.exceeds);
  }
}

TEST(CappedEcho, KeepsAPrefixAndTheTotalLength) {
  EXPECT_EQ(capped_echo("short", 5), "short");
  EXPECT_EQ(capped_echo("abcdef", 5), "abcde... (6 bytes in all)");
  const std::string big(50 << 20, 'x');
  const std::string capped = capped_echo(big);
  EXPECT_EQ(capped, std::string(kMaxEcho, 'x') + "... (52428800 bytes in all)");
  // A UTF-8 sequence is never cut: "é" is two bytes.
  EXPECT_EQ(capped_echo("ab\xC3\xA9"
                        "cd",
                        3),
            "ab... (6 bytes in all)");
  EXPECT_EQ(capped_echo("ab\xC3\xA9"
                        "cd",
                        4),
            "ab\xC3\xA9... (6 bytes in all)");
}

TEST(WrongKeyReport, WritesAtMostOneLineASecondAndCountsTheRest) {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> lines;
  WrongKeyReport report([&] { return now; }, [&](const std::string& line) { lines.push_back(line); });

  report.refused();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], kWrongKeyLine);
  // A flood within the second: nothing more.
  for (int i = 0; i < 100000; ++i) {
    now += std::chrono::microseconds(9);
    report.refused();
  }
  EXPECT_EQ(lines.size(), 1u);
  // The next refusal after the second names those left out.
  now += std::chrono::seconds(1);
  report.refused();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string(kWrongKeyLine) + " (and 100000 more since the previous line)");
  // After a quiet second, a single refusal is a plain line again.
  now += std::chrono::seconds(1);
  report.refused();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], kWrongKeyLine);
}

}  // namespace
}  // namespace kelmora::bridge
