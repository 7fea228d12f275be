/*
 * Checks how platform presses and releases of buttons 8 and 9 become page mouse events for buttons
 * 3 and 4, and how such an event becomes script text. The state object passed to each call carries
 * the held buttons and the last press on to the next one, so the order of calls within a test
 * matters and each independent case starts with a fresh state.
 */
#include "bridge/extra_buttons.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kelmora::bridge {
namespace {

using Kind = platform::PointerButtonEvent::Kind;

platform::PointerButtonEvent pointer(Kind kind, unsigned button, std::uint32_t time = 1000, double x = 10,
                                     double y = 20) {
  platform::PointerButtonEvent e;
  e.kind = kind;
  e.button = button;
  e.time = time;
  e.x = x;
  e.y = y;
  return e;
}

TEST(ExtraButtons, OnlyBackAndForwardAreTakenFromTheEngine) {
  for (unsigned button : {1u, 2u, 3u, 4u, 5u, 7u, 10u}) {
    ExtraButtonState state;
    EXPECT_FALSE(is_extra_button(button)) << button;
    EXPECT_FALSE(extra_button_event(state, pointer(Kind::Press, button))) << button;
  }
  EXPECT_TRUE(is_extra_button(8));
  EXPECT_TRUE(is_extra_button(9));
}

TEST(ExtraButtons, PressAndReleaseBecomeMouseDownAndUpWithThePageButtonAndMask) {
  ExtraButtonState state;
  auto back = extra_button_event(state, pointer(Kind::Press, 8));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->press);
  EXPECT_EQ(back->button, 3);
  // The mask has bit 1 << button: 8 for page button 3 and 16 for page button 4.
  EXPECT_EQ(back->buttons, 8);
  EXPECT_EQ(back->detail, 1);

  // Forward pressed while back is held: both bits, plus the held primary.
  auto held = pointer(Kind::Press, 9, 5000);
  held.primary_held = true;
  held.auxiliary_held = true;
  auto forward = extra_button_event(state, held);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward->button, 4);
  EXPECT_EQ(forward->buttons, 8 | 16 | 1 | 4);

  auto up = extra_button_event(state, pointer(Kind::Release, 8, 5100));
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->press);
  EXPECT_EQ(up->button, 3);
  // A release takes its own bit out before the mask is reported. The primary and auxiliary bits
  // come from the flags of the current event, which are unset here, so just 16 for forward
  // remains.
  EXPECT_EQ(up->buttons, 16);
}

TEST(ExtraButtons, ClickCountFollowsTheSystemsDoubleClickTimeAndDistance) {
  // The first press is at time 1000 and x 10. Time runs from that press, not from its release at
  // 1050: 1400 still counts as a double click and 1401 does not. A distance of 5 is accepted and 6
  // is not. Another button starts again at 1.
  const struct {
    const char* name;
    unsigned second_button;
    std::uint32_t second_time;
    double second_x;
    int detail;
  } cases[] = {
      {"quick and close", 8, 1400, 15, 2},
      {"too late", 8, 1401, 10, 1},
      {"too far", 8, 1100, 16, 1},
      {"the other button", 9, 1100, 10, 1},
  };
  for (const auto& c : cases) {
    ExtraButtonState state;
    ASSERT_TRUE(extra_button_event(state, pointer(Kind::Press, 8, 1000, 10)));
    ASSERT_TRUE(extra_button_event(state, pointer(Kind::Release, 8, 1050, 10)));
    auto second = extra_button_event(state, pointer(Kind::Press, c.second_button, c.second_time, c.second_x));
    ASSERT_TRUE(second) << c.name;
    EXPECT_EQ(second->detail, c.detail) << c.name;
  }
  // The system's own repeated press carries nothing new and changes nothing.
  ExtraButtonState state;
  ASSERT_TRUE(extra_button_event(state, pointer(Kind::Press, 8)));
  EXPECT_FALSE(extra_button_event(state, pointer(Kind::RepeatPress, 8)));
  EXPECT_EQ(state.clicks, 1);
}

TEST(ExtraButtons, PositionsAreWholeNonNegativePointsAndTheScriptCarriesEveryValue) {
  ExtraButtonState state;
  // A negative position becomes 0, and 1e12 is cut to the largest 32-bit value. The limit has to
  // come before the conversion, since converting a double that is out of range is undefined.
  auto e = pointer(Kind::Press, 9, 1000, -3.5, 1e12);
  e.ctrl = true;
  e.meta = true;
  auto event = extra_button_event(state, e);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->x, 0);
  EXPECT_EQ(event->y, std::numeric_limits<std::int32_t>::max());
  EXPECT_TRUE(event->ctrl);
  EXPECT_TRUE(event->meta);
  EXPECT_FALSE(event->shift);

  event->x = 12;
  event->y = 34;
  const std::string script = extra_button_script(*event);
  for (const char* part : {"const x = 12, y = 34;", "new MouseEvent(\"mousedown\"", "detail: 1,", "button: 4,",
                           "buttons: 16,", "ctrlKey: true, metaKey: true, shiftKey: false, altKey: false"})
    EXPECT_NE(script.find(part), std::string::npos) << part << "\n" << script;
  EXPECT_EQ(script.find("__RAW_"), std::string::npos) << script;
  // With nothing else changed, the press flag alone turns mousedown into mouseup.
  event->press = false;
  EXPECT_NE(extra_button_script(*event).find("new MouseEvent(\"mouseup\""), std::string::npos);
}

}  // namespace
}  // namespace kelmora::bridge
