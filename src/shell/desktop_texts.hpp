#pragma once
// The shell's notification question, the find bar's texts and the question
// before a page with unsaved changes is closed or reloaded, built from the catalogue's
// texts in the person's language (texts::language_for). Pure functions.

#include <limits>
#include <optional>
#include <string>

#include "platform/keys.hpp"
#include "platform/questions.hpp"
#include "shell/texts.hpp"

namespace kelmora::shell {

// The question for `origin`, which it names as site_name() does.
platform::PermissionQuestion notification_question(const texts::Language& language, const std::string& origin);

// The question when a page asks to keep unsaved changes before it is left
// (closed, or replaced by another document) or reloaded, as `kind` says.
// Enter, Escape and closing the question stay: nothing is lost by a key
// pressed in haste.
platform::LeaveQuestion leave_question(const texts::Language& language, const std::string& product,
                                       platform::LeaveKind kind = platform::LeaveKind::Leave);

// The find bar's field and button names.
platform::FindBarTexts find_bar_texts(const texts::Language& language);

// The find bar's line about matches; empty for an empty search. A count
// above `max_count` (the bound the search counted to) says "more than".
std::string find_matches_text(const texts::Language& language, std::optional<unsigned> count,
                              unsigned max_count = std::numeric_limits<unsigned>::max());

}  // namespace kelmora::shell
