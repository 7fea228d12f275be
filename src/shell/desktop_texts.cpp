/*
 * Picks catalogue entries by id for each question or label, taking fixed wording through text()
 * and wording with a named placeholder through fill(), and keeps no state between calls.
 */
#include "shell/desktop_texts.hpp"

#include "shell/site_name.hpp"

namespace kelmora::shell {
namespace {

using texts::Text;

std::string text(const texts::Language& language, Text id) { return std::string(language[id]); }

}  // namespace

platform::PermissionQuestion notification_question(const texts::Language& t, const std::string& origin) {
  // The strings are matched to fields by position, so a swapped pair would still compile.
  return {text(t, Text::NotificationTitle), t.fill(Text::NotificationQuestion, {{"origin", site_name(origin)}}),
          text(t, Text::NotificationDetail), text(t, Text::NotificationAllow), text(t, Text::NotificationDeny)};
}

platform::LeaveQuestion leave_question(const texts::Language& t, const std::string& product, platform::LeaveKind kind) {
  const bool reload = kind == platform::LeaveKind::Reload;
  const std::string heading = t.fill(reload ? Text::ReloadHeading : Text::LeaveHeading, {{"product", product}});
  // Only the heading and the leaving button differ for a reload; the detail and the Stay button
  // are shared.
  platform::LeaveQuestion q{heading, heading, text(t, Text::LeaveDetail),
                            text(t, reload ? Text::ReloadLeave : Text::Leave), text(t, Text::Stay)};
  q.on_enter = platform::LeaveChoice::Stay;
  q.on_dismiss = platform::LeaveChoice::Stay;
  return q;
}

platform::FindBarTexts find_bar_texts(const texts::Language& t) {
  return {text(t, Text::FindPlaceholder), text(t, Text::FindPrevious), text(t, Text::FindNext),
          text(t, Text::FindClose)};
}

std::string find_matches_text(const texts::Language& t, std::optional<unsigned> count, unsigned max_count) {
  if (!count) return {};
  // Tested before the exact counts, and strictly: with a bound of 100, a count of 101 is worded
  // with 100, while 100 itself is given as exact. The default bound can't be exceeded.
  if (*count > max_count) return t.fill(Text::FindMoreMatches, {{"count", std::to_string(max_count)}});
  if (*count == 0) return text(t, Text::FindNoMatches);
  if (*count == 1) return text(t, Text::FindOneMatch);
  return t.fill(Text::FindManyMatches, {{"count", std::to_string(*count)}});
}

}  // namespace kelmora::shell
