#pragma once
// Every text the shell shows a person, in every language it has: one table
// per language in texts.cpp, one chooser of the person's language and one
// filler of placeholders. Callers ask for a text by its id. Pure data and
// pure functions, safe from any thread.
//
// A text may hold placeholders, "{name}", that the caller fills in with
// fill(); every language's text of an id has the same placeholders as the
// English one. Button labels carry their mnemonic after '_' ("_Allow"),
// menu titles after '&' ("C&lose Window").

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::shell::texts {

enum class Text {
  // The shell's own page for a page that cannot be shown.
  OfflineTitle,
  OfflineBody,
  UnreachableTitle,  // {service}: the hosted application
  UnreachableBody,
  TlsTitle,
  TlsBody,
  FailedTitle,  // a navigation that failed
  FailedBody,
  CrashedTitle,
  CrashedBody,
  MemoryTitle,
  MemoryBody,
  Retry,
  Back,
  StartPage,
  Reload,      // also the hang question's button
  TriedAgain,  // {time}: the time of day
  // The question when a page stops answering.
  HangTitle,  // {product}: the shell's name
  HangBody,
  Wait,
  // The question whether a site may show notifications.
  NotificationTitle,     // the dialog's window title
  NotificationQuestion,  // {origin}: the site, as site_name() gives it
  NotificationDetail,
  NotificationAllow,
  NotificationDeny,
  // The question whether a site may use a camera, microphone or screen.
  MediaTitle,
  MediaHeading,  // {origin}: the site; {what}: one of the devices below
  MediaMessage,  // {origin}, {what}
  MediaAllow,
  MediaDeny,
  MediaScreen,
  MediaCameraAndMicrophone,
  MediaCamera,
  MediaMicrophone,
  // The find bar.
  FindPlaceholder,  // the empty search field, also its accessible name
  FindPrevious,     // button tooltips and accessible names
  FindNext,
  FindClose,
  FindMoreMatches,  // {count}: the bound the search counted to
  FindNoMatches,
  FindOneMatch,
  FindManyMatches,  // {count}: the number of matches
  // The question before a page with unsaved changes is closed.
  LeaveHeading,  // {product}: the shell's name
  LeaveDetail,
  Leave,
  Stay,
  ReloadHeading,  // {product}: the shell's name
  ReloadLeave,    // the question's button, with its mnemonic
  // The default menu. About, Hide and Quit are followed by the application's
  // name when there is one.
  MenuAbout,
  MenuServices,
  MenuHide,
  MenuHideOthers,
  MenuQuit,
  MenuFile,
  MenuCloseWindow,
  MenuEdit,
  MenuUndo,
  MenuRedo,
  MenuCut,
  MenuCopy,
  MenuPaste,
  MenuSelectAll,
  MenuView,
  MenuToggleFullScreen,
  MenuWindow,
  MenuMinimize,
  MenuZoom,
  MenuHelp,

  Count  // not a text: how many there are
};

inline constexpr std::size_t kTextCount = static_cast<std::size_t>(Text::Count);

// What a placeholder "{name}" stands for.
struct Value {
  std::string_view name;  // without the braces
  std::string_view value;
};

// `text` with every placeholder named in `values` replaced by its value, in
// one pass: a value is taken as it is, so a placeholder inside a value (a
// page's "{what}") stays text. A placeholder without a value, and any other
// brace, stays as it is.
std::string fill(std::string_view text, std::initializer_list<Value> values);

// The texts of one language.
struct Language {
  std::string_view tag;  // BCP 47, as the shell's page declares it ("de")
  std::array<std::string_view, kTextCount> texts;

  std::string_view operator[](Text id) const { return texts[static_cast<std::size_t>(id)]; }
  std::string fill(Text id, std::initializer_list<Value> values) const { return texts::fill((*this)[id], values); }
};

// Every language there are texts for; English first.
std::span<const Language> languages();

// The language for a person who prefers `preferred` (most preferred first,
// as "de_DE.UTF-8", "de-DE" or "de"): the first of them there are texts for.
// English when none is, and when "C" or "POSIX" comes before one that is.
const Language& language_for(const std::vector<std::string>& preferred);

}  // namespace kelmora::shell::texts
