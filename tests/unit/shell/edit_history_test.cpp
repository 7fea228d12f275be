// The find bar field's undo history: which changes are one step, where the
// cursor goes, what a new change does to redo, and its bounds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/edit_history.hpp"

namespace kelmora::shell {
namespace {

using State = platform::FieldHistory::State;

// Reports every text of `texts` in turn, as the field would after each
// change.
void report(EditHistory& history, const std::vector<std::string>& texts) {
  for (const auto& text : texts) history.changed(text);
}

// Each text of a run of typing, one character more each time.
std::vector<std::string> typed(const std::string& before, const std::string& word) {
  std::vector<std::string> out;
  std::string text = before;
  for (char c : word) out.push_back(text += c);
  return out;
}

TEST(EditHistory, UndoAndRedoGoByStepsAndPutTheCursorWhereTheChangeWas) {
  struct Case {
    std::string name;
    std::vector<std::string> texts;  // the field after each change, in order
    // "undo" or "redo", and what it answers (unset: nothing to do).
    std::vector<std::pair<std::string, std::optional<State>>> then;
  };
  std::vector<std::string> hello_world = typed("", "hello");
  for (const auto& t : typed("hello", " world")) hello_world.push_back(t);
  const std::vector<Case> cases = {
      {"nothing changed", {}, {{"undo", std::nullopt}, {"redo", std::nullopt}}},
      // Typing is one step up to a space; the space starts the next.
      {"typing by words",
       hello_world,
       {{"undo", State{"hello", 5}},
        {"undo", State{"", 0}},
        {"undo", std::nullopt},
        {"redo", State{"hello", 5}},
        {"redo", State{"hello world", 11}},
        {"redo", std::nullopt}}},
      // A paste and a replaced selection are steps of their own.
      {"paste, then a typed letter over everything",
       {"needle", "x"},
       {{"undo", State{"needle", 6}}, {"undo", State{"", 0}}, {"redo", State{"needle", 6}}}},
      // Backspaces in one place are one step; the cursor goes back to the
      // end of what they took away.
      {"backspaces", {"alpha", "alph", "alp", "al"}, {{"undo", State{"alpha", 5}}, {"undo", State{"", 0}}}},
      // Typing elsewhere is a new step; the cursor goes to that place.
      {"typing in the middle", {"ac", "abc"}, {{"undo", State{"ac", 1}}, {"redo", State{"abc", 2}}}},
      // Characters of more than one byte count as one each.
      {"characters beyond ASCII", {"Straße", "Straßen"}, {{"undo", State{"Straße", 6}}, {"redo", State{"Straßen", 7}}}},
      // A whole text replaced by another goes back whole.
      {"a text replaced", {"one", "two"}, {{"undo", State{"one", 3}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditHistory history;
    report(history, c.texts);
    for (const auto& [action, expected] : c.then) {
      SCOPED_TRACE(action);
      EXPECT_EQ(action == "undo" ? history.undo() : history.redo(), expected);
    }
  }
}

TEST(EditHistory, AChangeAfterUndoEndsRedoAndStartsItsOwnStep) {
  EditHistory history;
  report(history, typed("", "ab"));
  ASSERT_EQ(history.undo(), (State{"", 0}));
  history.changed("x");
  EXPECT_EQ(history.redo(), std::nullopt);
  // "x" typed after the undo is not run together with "ab" before it.
  history.changed("xy");
  EXPECT_EQ(history.undo(), (State{"", 0}));
  EXPECT_EQ(history.undo(), std::nullopt);
  // Undo's own answer is not reported back as a change (the backend does not),
  // and a change equal to the text now is none.
  history.changed("");
  EXPECT_EQ(history.redo(), (State{"xy", 2}));
}

// The history holds at most its bound of steps and of bytes, dropping the
// oldest, whatever is pasted into the field; the text now always stays.
TEST(EditHistory, KeepsWithinItsBounds) {
  struct Case {
    EditHistory::Limits limits;
    std::vector<std::string> texts;
    std::vector<std::string> undone;  // the texts undo gives, in order, until it gives nothing
  };
  const std::string big(4000, 'a');
  const std::vector<Case> cases = {
      {{3, 1 << 20}, {"a", "a b", "x", "y", "z"}, {"y", "x", "a b"}},
      {{100, 10000}, {big, big + " " + big, "short"}, {big + " " + big}},
      {{100, 10}, {big, "b"}, {}},
      {{100, 10}, {big}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.size());
    EditHistory history(c.limits);
    report(history, c.texts);
    std::vector<std::string> undone;
    while (auto state = history.undo()) undone.push_back(state->text);
    EXPECT_EQ(undone, c.undone);
  }
}

}  // namespace
}  // namespace kelmora::shell
