/*
 * Turns presses and releases of the back and forward pointer buttons into page mouse events and
 * renders the script that dispatches one. extra_button_event filters the input, updates the
 * caller's ExtraButtonState and fills a PageMouseEvent from it; extra_button_script only formats
 * that result. One state must see a web view's presses and releases in order, because the held
 * mask and the click count build up across calls.
 */
#include "bridge/extra_buttons.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "bridge/page_scripts.hpp"
#include "page_script_sources.hpp"

namespace kelmora::bridge {
namespace {

constexpr unsigned kBackButton = 8;
constexpr unsigned kForwardButton = 9;

// A pointer coordinate as a whole, non-negative number of points.
long long whole_points(double v) {
  // Written as a negated test so that NaN, which fails every comparison, gives 0 just as negative
  // values do.
  if (!(v > 0)) return 0;
  const double t = std::trunc(v);
  // Capping before the cast keeps infinity and huge values out of it, where the conversion would
  // be undefined; 12.9 becomes 12.
  return t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                            : static_cast<long long>(t);
}

std::string js_bool(bool v) { return v ? "true" : "false"; }

}  // namespace

bool is_extra_button(unsigned button) { return button == kBackButton || button == kForwardButton; }

std::optional<PageMouseEvent> extra_button_event(ExtraButtonState& state, const platform::PointerButtonEvent& event) {
  using Kind = platform::PointerButtonEvent::Kind;
  // Returns before the state is touched, so a repeated press cannot raise the click count a second
  // time.
  if (!is_extra_button(event.button) || event.kind == Kind::RepeatPress) return std::nullopt;
  const bool back = event.button == kBackButton;
  // The bit is 1 shifted left by the page button number: 3 gives 8, 4 gives 16.
  const int bit = back ? 8 : 16;
  PageMouseEvent out;
  out.press = event.kind == Kind::Press;
  out.button = back ? 3 : 4;
  if (out.press) {
    // Distance is measured per axis from the previous press, not from the first of the run: with a
    // limit of 5, quick presses at x 10, 14 and 18 count 1, 2, 3.
    const bool repeat = state.clicks > 0 && state.last_button == event.button &&
                        event.time - state.last_time <= static_cast<std::uint32_t>(event.double_click_time) &&
                        std::abs(event.x - state.last_x) <= event.double_click_distance &&
                        std::abs(event.y - state.last_y) <= event.double_click_distance;
    state.clicks = repeat ? state.clicks + 1 : 1;
    state.last_button = event.button;
    state.last_time = event.time;
    state.last_x = event.x;
    state.last_y = event.y;
    state.held |= bit;
  } else {
    state.held &= ~bit;
  }
  // Read after the update, so a press includes its own bit and a release does not: with primary
  // held, pressing back reports 9 and releasing it reports 1.
  out.buttons = state.held;
  if (event.primary_held) out.buttons |= 1;
  if (event.secondary_held) out.buttons |= 2;
  if (event.auxiliary_held) out.buttons |= 4;
  // A release carries the count of the last press; with no press seen yet the count is 0 and 1 is
  // reported.
  out.detail = state.clicks > 1 ? state.clicks : 1;
  out.x = whole_points(event.x);
  out.y = whole_points(event.y);
  out.ctrl = event.ctrl;
  out.meta = event.meta;
  out.shift = event.shift;
  out.alt = event.alt;
  return out;
}

std::string extra_button_script(const PageMouseEvent& event) {
  auto script = ScriptTemplate(scripts::extra_button)
                    .raw("x", std::to_string(event.x))
                    .raw("y", std::to_string(event.y))
                    .raw("type", event.press ? "\"mousedown\"" : "\"mouseup\"")
                    .raw("detail", std::to_string(event.detail))
                    .raw("button", std::to_string(event.button))
                    .raw("buttons", std::to_string(event.buttons))
                    .raw("ctrl", js_bool(event.ctrl))
                    .raw("meta", js_bool(event.meta))
                    .raw("shift", js_bool(event.shift))
                    .raw("alt", js_bool(event.alt))
                    .render();
  // Every value is a number or a literal written here: rendering cannot fail.
  return script ? *script : std::string();
}

}  // namespace kelmora::bridge
