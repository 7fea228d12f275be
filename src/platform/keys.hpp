#pragma once
// The keys the shell gives a meaning in a web view (the find bar, reloading)
// and the find bar's texts, decided by the core.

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
  // Keys in the bar's field: the next or previous match, closing the bar.
  std::vector<KeyPress> next_in_field, previous_in_field, close_in_field;
  bool case_sensitive = false;
  bool wrap_around = true;
  // A search marks and counts at most this many matches; beyond it the
  // count says only "more than" (the engine's cost grows with every match).
  unsigned max_match_count = 500;
  // A search starts once typing has paused this long, not at every key.
  unsigned typing_pause_ms = 300;
};

// The keys the shell gives a meaning when the page leaves them unhandled.
struct PageKeys {
  FindBarSettings find;
  std::vector<KeyPress> reload;  // reload the page in place
};

}  // namespace kelmora::platform
