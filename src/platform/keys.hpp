#pragma once
// The keys the shell gives a meaning in a web view (the find bar, reloading)
// and the find bar's texts, decided by the core.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kelmora::platform {

// The find bar's texts, in the person's language.
struct FindBarTexts {
  std::string placeholder;  // the empty search field, also its accessible name
  std::string previous;     // button tooltips and accessible names
  std::string next;
  std::string close;
};

// A key as the person presses it: `key` as the desktop names it ("f", "F3",
// "Return"; a letter in lower case), with the modifiers that must be held
// (and no others).
struct KeyPress {
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool operator==(const KeyPress&) const = default;
};

// How the find bar searches and which keys drive it, decided by the core.
struct FindBarSettings {
  // Keys the page left unhandled: `open` shows the bar with its text
  // selected; `next` and `previous` show it and go to a match.
  std::vector<KeyPress> open, next, previous;
  // Keys in the bar's field: the next or previous match, closing the bar,
  // undoing and redoing a change of its text (see FieldHistory).
  std::vector<KeyPress> next_in_field, previous_in_field, close_in_field;
  std::vector<KeyPress> undo_in_field, redo_in_field;
  bool case_sensitive = false;
  bool wrap_around = true;
  // A search marks and counts at most this many matches; beyond it the
  // count says only "more than" (the engine's cost grows with every match).
  unsigned max_match_count = 500;
  // A search starts once typing has paused this long, not at every key.
  unsigned typing_pause_ms = 300;
  // The engine's marks keep the page's text colour (light text on its
  // yellow, on a dark page). While the bar is open, `marks_style` joins the
  // page's style sheets (where the engine paints a highlight's colours:
  // !important keeps it first), and after each search
  // `marks_script` runs in a script world of the shell's own, as the body of
  // a function of `text` (empty: the bar closed or its text was emptied),
  // `caseSensitive` and `max` (max_match_count). Empty: nothing of the kind.
  std::string marks_style;
  std::string marks_script;
};

// The undo history of a text field of the shell's own (the find bar's):
// the backend reports each change of the field's text the person makes and
// sets what undo() and redo() answer. Made by the core.
class FieldHistory {
 public:
  // The field's text, and where its cursor goes, in characters from the
  // start.
  struct State {
    std::string text;
    std::size_t cursor = 0;
    bool operator==(const State&) const = default;
  };
  virtual ~FieldHistory() = default;
  // The field now holds `text` (UTF-8), changed by the person (not by an
  // answer of undo() or redo()).
  virtual void changed(const std::string& text) = 0;
  // What the field goes back to, or forward to again; unset: nothing there.
  virtual std::optional<State> undo() = 0;
  virtual std::optional<State> redo() = 0;
};

// The keys the shell gives a meaning when the page leaves them unhandled.
struct PageKeys {
  FindBarSettings find;
  std::vector<KeyPress> reload;  // reload the page in place
};

}  // namespace kelmora::platform
