#pragma once
// The texts of the shell's notification question, find bar and question
// before a page with unsaved changes is closed or reloaded, in the
// person's language: the language the recovery page is shown in
// (recovery::texts_for), English otherwise. Pure functions.

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace kelmora::shell {

struct DesktopTexts {
  std::string lang;
  std::string question_title;  // the dialog's window title
  std::string question;        // "{origin}" stands for the site
  std::string question_detail;
  std::string allow;  // with the mnemonic after '_'
  std::string deny;
  platform::FindBarTexts find;
  std::string more_matches;  // "{count}" stands for the bound of the count
  std::string no_matches;
  std::string one_match;
  std::string many_matches;   // "{count}" stands for the number
  std::string leave_heading;  // "{product}" stands for the shell's name
  std::string leave_detail;
  std::string leave;  // with the mnemonic after '_'
  std::string stay;
  std::string reload_heading;  // "{product}" stands for the shell's name
  std::string reload;          // with the mnemonic after '_'
};

const DesktopTexts& desktop_texts_for(const std::vector<std::string>& languages);

// The question for `origin`, which it names as site_name() does.
platform::PermissionQuestion notification_question(const DesktopTexts& texts, const std::string& origin);

// The question when a page asks to keep unsaved changes before it is left
// (closed, or replaced by another document) or reloaded, as `kind` says.
// Enter, Escape and closing the question stay: nothing is lost by a key
// pressed in haste.
platform::LeaveQuestion leave_question(const DesktopTexts& texts, const std::string& product,
                                       platform::LeaveKind kind = platform::LeaveKind::Leave);

// The find bar's line about matches; empty for an empty search. A count
// above `max_count` (the bound the search counted to) says "more than".
std::string find_matches_text(const DesktopTexts& texts, std::optional<unsigned> count,
                              unsigned max_count = std::numeric_limits<unsigned>::max());

}  // namespace kelmora::shell
