#pragma once
// The events the run loop reports, after start-up, to the command groups (in
// registration order) and then to the application's run callback. Plain data,
// kept at the bottom of the layers so that the shell and the command groups
// can name them without depending on the application.

#include <optional>
#include <string>
#include <vector>

namespace kelmora::platform {

// A one-shot slot in which a receiver of "exit requested" may ask the shell to
// keep running. Looked at once, after every receiver has seen the event.
struct PreventSlot {
  bool prevented = false;
  void prevent() { prevented = true; }
};

struct RunEvent {
  enum class Kind {
    Ready,
    Resumed,
    EventsCleared,
    WindowEvent,
    WebViewEvent,
    MenuActivation,
    ExitRequested,
    Opened,
    Reopen,
    Exit,
  };
  Kind kind = Kind::Ready;
  std::string label;                 // window or web view label
  std::string detail;                // the window/web-view event name ("close-requested", ...) or the menu id
  std::optional<int> exit_code;      // ExitRequested
  PreventSlot* prevent = nullptr;    // ExitRequested and window close requests
  std::vector<std::string> urls;     // Opened
  bool has_visible_windows = false;  // Reopen
};

}  // namespace kelmora::platform
