#include "shell/page_keys.hpp"

#include "shell_page_sources.hpp"

namespace kelmora::shell {
namespace {

using platform::KeyPress;

KeyPress plain(const char* key) { return KeyPress{.key = key}; }
KeyPress shift(const char* key) { return KeyPress{.key = key, .shift = true}; }
KeyPress ctrl(const char* key) { return KeyPress{.key = key, .control = true}; }
KeyPress ctrl_shift(const char* key) { return KeyPress{.key = key, .control = true, .shift = true}; }

platform::PageKeys make_default() {
  platform::PageKeys keys;
  platform::FindBarSettings& find = keys.find;
  find.open = {ctrl("f")};
  find.next = {ctrl("g"), plain("F3")};
  find.previous = {ctrl_shift("g"), shift("F3")};
  find.next_in_field = {plain("Return"), ctrl("g"), plain("F3")};
  find.previous_in_field = {shift("Return"), ctrl_shift("g"), shift("F3")};
  find.close_in_field = {plain("Escape")};
  find.undo_in_field = {ctrl("z")};
  find.redo_in_field = {ctrl_shift("z")};
  find.case_sensitive = false;
  find.wrap_around = true;
  find.max_match_count = 500;
  find.typing_pause_ms = 300;
  // Every match the search counts is marked again in black on yellow,
  // whatever the page's own colours (the current one is the selection,
  // which the bar paints orange with black text).
  find.marks_script = std::string(pages::find_marks);
  find.marks_style =
      "::highlight(kelmora-find-match) { background-color: #ffff00 !important; color: #000 !important; }";
  keys.reload = {plain("F5"), ctrl("r")};
  return keys;
}

}  // namespace

const platform::PageKeys& default_page_keys() {
  static const platform::PageKeys kKeys = make_default();
  return kKeys;
}

}  // namespace kelmora::shell
