#pragma once
// The back and forward pointer buttons, which the engine does not turn into
// page events: which mouse event each press and release becomes, and the
// script that dispatches it. Main thread.

#include <optional>
#include <string>

#include "platform/web_view.hpp"

namespace kelmora::bridge {

// What one web view's page has seen of the extra buttons: the ones held and
// the last press, for the click count.
struct ExtraButtonState {
  int held = 0;  // page mask bits of the extra buttons held
  unsigned last_button = 0;
  std::uint32_t last_time = 0;
  double last_x = 0;
  double last_y = 0;
  int clicks = 0;
};

// A page mouse event.
struct PageMouseEvent {
  bool press = true;  // "mousedown", else "mouseup"
  int button = 0;     // 3 back, 4 forward
  int buttons = 0;    // held now: 1 primary, 2 secondary, 4 auxiliary, 8 back, 16 forward
  int detail = 1;     // the click count
  long long x = 0;    // whole, non-negative points
  long long y = 0;
  bool ctrl = false;
  bool meta = false;
  bool shift = false;
  bool alt = false;
};

// Whether the shell takes this button from the engine (X11's 8 and 9).
bool is_extra_button(unsigned button);

// The page event a press or release of an extra button becomes, updating
// `state`; nothing for another button or for the system's repeated press,
// whose click count the state already keeps.
std::optional<PageMouseEvent> extra_button_event(ExtraButtonState& state, const platform::PointerButtonEvent& event);

// The script that dispatches `event` in the page.
std::string extra_button_script(const PageMouseEvent& event);

}  // namespace kelmora::bridge
