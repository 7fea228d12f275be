#pragma once
// The keys the shell acts on when a page leaves them unhandled, and how the
// find bar searches. Pure data.

#include "platform/keys.hpp"

namespace kelmora::shell {

// Ctrl+F opens the find bar; Ctrl+G and F3 go to the next match, with
// Shift to the previous one; in the bar's field Enter and Shift+Enter do the
// same, Escape closes it, Ctrl+Z and Ctrl+Shift+Z undo and redo a change of
// its text. F5 and Ctrl+R reload the page. The search
// ignores case, wraps around, marks and counts at most 500 matches and starts
// once typing has paused for 300 ms: on a page of 5,000 paragraphs such a
// search takes a few hundred milliseconds, where counting every match of a
// single letter takes seconds. Each match it marks reads black on yellow on
// light and dark pages alike.
const platform::PageKeys& default_page_keys();

}  // namespace kelmora::shell
