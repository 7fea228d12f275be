/*
 * Answers the engine's questions about what a page may do, keeping no state between calls.
 * Navigation, new windows and downloads get fixed verdicts, while a response is judged by two
 * flags. Permission requests become a translated question, and context menus are filtered to match
 * the refusals.
 */
#include "shell/page_policy.hpp"

#include <optional>

#include "shell/site_name.hpp"

namespace kelmora::shell::policy {
namespace {

using platform::PermissionKind;
using texts::Text;

// The devices a question names; none for what is never asked.
std::optional<Text> devices(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Screen: return Text::MediaScreen;
    case PermissionKind::CameraAndMicrophone: return Text::MediaCameraAndMicrophone;
    case PermissionKind::Camera: return Text::MediaCamera;
    case PermissionKind::Microphone: return Text::MediaMicrophone;
    case PermissionKind::Other: return std::nullopt;
  }
  // Reached only by a value outside the enumerators; like Other, it leads permission() to return a
  // decision without a question.
  return std::nullopt;
}

// Must agree with new_window() and download(): if either began to allow, its item would have to
// stay here too.
bool works_here(platform::ContextMenuItem item) {
  return item != platform::ContextMenuItem::OpenInNewWindow && item != platform::ContextMenuItem::Download;
}

}  // namespace

platform::Verdict navigation(const std::string&) { return platform::Verdict::Allow; }

platform::Verdict new_window() { return platform::Verdict::Refuse; }

platform::Verdict response(const platform::ResponseDescription& response) {
  return response.attachment || !response.type_supported ? platform::Verdict::Refuse : platform::Verdict::Allow;
}

platform::Verdict download() { return platform::Verdict::Refuse; }

platform::PermissionDecision permission(const platform::PermissionRequest& request, const texts::Language& language) {
  const std::optional<Text> what = devices(request.kind);
  if (!what) return {};
  platform::PermissionQuestion question;
  question.title = language[Text::MediaTitle];
  // Named as in every question of the shell: bounded, its end always shown.
  const std::string site = site_name(request.origin);
  question.heading = language.fill(Text::MediaHeading, {{"origin", site}, {"what", language[*what]}});
  question.message = language.fill(Text::MediaMessage, {{"origin", site}, {"what", language[*what]}});
  question.allow = language[Text::MediaAllow];
  question.deny = language[Text::MediaDeny];
  return {std::move(question)};
}

// One flag per item, in the same order. Download, Separator, X, Separator, OpenInNewWindow keeps
// only X, if X is an ordinary item.
std::vector<bool> context_menu(const std::vector<platform::ContextMenuItem>& items) {
  std::vector<bool> keep(items.size(), false);
  // The last item kept so far, if it is a separator: dropped again when
  // nothing follows it.
  std::size_t trailing_separator = items.size();
  bool previous_was_separator = true;  // nothing above the first item
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Skipping leaves previous_was_separator alone, so separators on both sides of a dropped item
    // count as adjacent.
    if (!works_here(items[i])) continue;
    const bool separator = items[i] == platform::ContextMenuItem::Separator;
    if (separator && previous_was_separator) continue;
    keep[i] = true;
    previous_was_separator = separator;
    // items.size() stands for no trailing separator.
    trailing_separator = separator ? i : items.size();
  }
  if (trailing_separator < items.size()) keep[trailing_separator] = false;
  return keep;
}

}  // namespace kelmora::shell::policy
