#pragma once
// The undo history of a text field of the shell's own (the find bar's field;
// the toolkit's fields keep none). Pure logic: the backend reports the
// field's text after each change the person makes and sets the text and
// cursor that undo() and redo() answer.
//
// Each change is a step, except that typing characters one after another is
// one step up to the next space (a space starts the next step), and so is
// deleting characters one after another in one place. A paste, a cut or a
// typed character that replaces a selection is a step of its own. The
// history is bounded: at most `steps` steps and about `bytes` of text; the
// oldest steps go first, so a field of any size costs at most that.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "platform/platform.hpp"

namespace kelmora::shell {

// How much an EditHistory keeps.
struct EditHistoryLimits {
  std::size_t steps = 100;
  std::size_t bytes = 1024 * 1024;
};

class EditHistory final : public platform::FieldHistory {
 public:
  using Limits = EditHistoryLimits;
  // The field starts out holding `text`.
  explicit EditHistory(Limits limits = {}, std::string text = {});

  void changed(const std::string& text) override;
  std::optional<State> undo() override;
  std::optional<State> redo() override;

 private:
  enum class Run { None, Typing, Deleting };
  void keep_within_limits();

  Limits m_limits;
  std::deque<std::string> m_texts;  // every step's text; m_texts[m_at] is the field's now
  std::size_t m_at = 0;
  std::size_t m_bytes = 0;   // of all texts kept
  Run m_run = Run::None;     // what the last step was, while it may grow
  std::size_t m_run_at = 0;  // where in the text (bytes) the run goes on
};

}  // namespace kelmora::shell
