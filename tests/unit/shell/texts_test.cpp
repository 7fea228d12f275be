// The catalogue of the texts a person reads: every language complete, the
// placeholders of each text the same in every language, the filler and the
// choice of language.
#include "shell/texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kelmora::shell::texts {
namespace {

// The placeholders of a text, sorted, each as often as it occurs.
std::vector<std::string> placeholders(std::string_view text) {
  static const std::regex kPlaceholder(R"(\{[a-z_]+\})");
  std::vector<std::string> found;
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  std::sort(found.begin(), found.end());
  return found;
}

// How a text marks its mnemonic: a button's '_' or a menu title's '&'.
std::string mnemonic_marks(std::string_view text) {
  std::string marks;
  for (char c : text)
    if (c == '_' || c == '&') marks += c;
  return marks;
}

TEST(TextCatalogue, EveryLanguageHasEveryTextWithTheSamePlaceholdersAsEnglish) {
  const auto all = languages();
  ASSERT_FALSE(all.empty());
  const Language& english = all.front();
  ASSERT_EQ(english.tag, "en");
  std::set<std::string_view> tags;
  for (const Language& language : all) {
    SCOPED_TRACE(std::string(language.tag));
    EXPECT_TRUE(tags.insert(language.tag).second) << "a language twice";
    // Each language is reachable by its own tag.
    EXPECT_EQ(&language_for({std::string(language.tag)}), &language);
    for (std::size_t i = 0; i < kTextCount; ++i) {
      const auto id = static_cast<Text>(i);
      SCOPED_TRACE("text " + std::to_string(i) + ", in English \"" + std::string(english[id]) + "\"");
      EXPECT_FALSE(language[id].empty());
      EXPECT_EQ(placeholders(language[id]), placeholders(english[id]));
      // A button or menu title keeps its underlined letter.
      EXPECT_EQ(mnemonic_marks(language[id]), mnemonic_marks(english[id]));
    }
  }
}

TEST(TextCatalogue, FillReplacesNamedPlaceholdersOnceAndLeavesEverythingElse) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Values: {origin} = "a.example", {what} = "your camera", {count} = "{origin}", {empty} = "".
  const std::vector<Case> cases = {
      {"", ""},
      {"no placeholder", "no placeholder"},
      {"{origin}", "a.example"},
      {"Allow {origin} to use {what}?", "Allow a.example to use your camera?"},
      {"{what}{origin}", "your cameraa.example"},
      {"{origin} and {origin}", "a.example and a.example"},
      // A value is not searched again: its placeholder is text.
      {"More than {count} matches", "More than {origin} matches"},
      {"[{empty}]", "[]"},
      // Not placeholders of this call, or not placeholders at all.
      {"{product} is not responding", "{product} is not responding"},
      {"{Origin} {origin }", "{Origin} {origin }"},
      {"{}", "{}"},
      {"{ {origin}", "{ a.example"},
      {"{{origin}}", "{a.example}"},
      {"a { b", "a { b"},
      {"ends with {", "ends with {"},
      {"}{origin", "}{origin"},
      {"{origin}ü{what}…", "a.exampleüyour camera…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.text, {{"origin", "a.example"}, {"what", "your camera"}, {"count", "{origin}"}, {"empty", ""}}),
              c.expected)
        << c.text;
  }
  EXPECT_EQ(fill("{origin}", {}), "{origin}");
  EXPECT_EQ(languages().front().fill(Text::LeaveHeading, {{"product", "KELMORA"}}), "Leave KELMORA?");
}

TEST(TextCatalogue, ChoosesTheFirstPreferredLanguageThereAreTextsFor) {
  struct Case {
    std::vector<std::string> preferred;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {{}, "en"},
      {{""}, "en"},
      {{"de"}, "de"},
      {{"DE_at"}, "de"},
      {{"fr_BE.UTF-8@euro"}, "fr"},
      {{"es-419"}, "es"},
      {{"ja_JP", "", "es_MX", "de"}, "es"},
      {{"en_GB", "de"}, "en"},
      // The C locale stops the search: what follows it is not wanted.
      {{"C.UTF-8", "de"}, "en"},
      {{"POSIX", "fr"}, "en"},
      {{"xx", "C", "fr"}, "en"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& tag : c.preferred) shown += "[" + tag + "]";
    EXPECT_EQ(language_for(c.preferred).tag, c.tag) << shown;
  }
}

}  // namespace
}  // namespace kelmora::shell::texts
