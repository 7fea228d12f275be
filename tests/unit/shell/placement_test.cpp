// Where a new window goes and how big it is, from its description and the
// monitors alone.
#include "shell/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelmora::shell {
namespace {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;

Monitor monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height, std::int32_t work_top,
                std::uint32_t work_height, double scale, bool primary) {
  return Monitor{"m", {{x, y}, {width, height}}, {{x, y + work_top}, {width, work_height}}, scale, primary};
}

config::WindowDescription description_of(double width, double height) {
  config::WindowDescription description;
  description.width = width;
  description.height = height;
  return description;
}

TEST(Placement, CentresInWholePhysicalPixelsOfTheWorkArea) {
  // 1440 by 875 points of work area at scale 2, 25 points below the top.
  const std::vector<Monitor> monitors{monitor(0, 0, 2880, 1800, 50, 1750, 2.0, true)};
  auto description = description_of(1180, 820);
  description.center = true;
  const Placement p = compute_placement(description, monitors);
  ASSERT_TRUE(p.position);
  EXPECT_DOUBLE_EQ(p.position->x, 130.0);        // (2880 - 2360) / 2 / 2
  EXPECT_DOUBLE_EQ(p.position->y, 25.0 + 27.5);  // the work area's top + (1750 - 1640) / 2 / 2
  EXPECT_EQ(p.inner_size, (LogicalSize{1180, 820}));
}

TEST(Placement, CentringUsesIntegerDivisionAndThePrimaryMonitor) {
  const std::vector<Monitor> monitors{monitor(-1920, 0, 1920, 1080, 0, 1080, 1.0, false),
                                      monitor(0, 0, 1440, 900, 0, 900, 1.0, true)};
  auto description = description_of(1181, 821);
  description.center = true;
  const Placement p = compute_placement(description, monitors);
  ASSERT_TRUE(p.position);
  EXPECT_EQ(*p.position, (LogicalPosition{129, 39}));  // 259 / 2 and 79 / 2, rounded down
}

TEST(Placement, SizeIsClampedToTheLimitsBeforePlacement) {
  struct Case {
    double width, height;
    std::optional<double> min_width, min_height, max_width, max_height;
    LogicalSize expected;
  } cases[] = {
      {300, 500, 390, 640, {}, {}, {390, 640}},     // raised to the minimum
      {1180, 820, 390, 640, {}, {}, {1180, 820}},   // within: unchanged
      {2000, 900, {}, {}, 1600, 800, {1600, 800}},  // lowered to the maximum
      {300, 900, 390, {}, {}, 800, {390, 800}},     // each side on its own
      {100, 100, {}, 200, 500, {}, {100, 200}},
  };
  // Large enough that fitting to the work area plays no part.
  const std::vector<Monitor> monitors{monitor(0, 0, 2560, 1440, 0, 1440, 1.0, true)};
  for (const auto& c : cases) {
    auto description = description_of(c.width, c.height);
    description.minWidth = c.min_width;
    description.minHeight = c.min_height;
    description.maxWidth = c.max_width;
    description.maxHeight = c.max_height;
    EXPECT_EQ(clamped_size(description), c.expected) << c.width << "x" << c.height;
    description.center = true;
    const Placement p = compute_placement(description, monitors);
    EXPECT_EQ(p.inner_size, c.expected);
    ASSERT_TRUE(p.position);
    // Centred with the clamped size, not the requested one (and never left
    // of the work area).
    EXPECT_DOUBLE_EQ(p.position->x,
                     std::max(0.0, static_cast<double>((2560 - static_cast<int>(c.expected.width)) / 2)));
  }
}

TEST(Placement, PreventOverflowShrinksToTheWorkAreaLessTheMargin) {
  const std::vector<Monitor> monitors{monitor(0, 0, 1440, 900, 25, 875, 1.0, true)};
  struct Case {
    config::PreventOverflow setting;
    double width, height;
    LogicalSize expected;
  } cases[] = {
      {true, 1600, 900, {1440, 875}},                     // on: a zero margin
      {true, 1000, 700, {1000, 700}},                     // fits: unchanged
      {config::Margin{100, 50}, 1600, 900, {1340, 825}},  // both sides reduced
      {config::Margin{100, 50}, 1400, 500, {1340, 500}},  // only as far as needed
      {false, 1600, 900, {1600, 900}},                    // off
  };
  for (const auto& c : cases) {
    auto description = description_of(c.width, c.height);
    description.preventOverflow = c.setting;
    const Placement p = compute_placement(description, monitors);
    EXPECT_EQ(p.inner_size, c.expected) << c.width << "x" << c.height;
    EXPECT_FALSE(p.position);  // without `center` the system places it
  }

  // Centred with the reduced size, at scale 2 the margin is physical.
  const std::vector<Monitor> hidpi{monitor(0, 0, 2880, 1800, 50, 1750, 2.0, true)};
  auto description = description_of(1600, 1000);
  description.center = true;
  description.preventOverflow = config::Margin{80, 50};
  const Placement p = compute_placement(description, hidpi);
  EXPECT_EQ(p.inner_size, (LogicalSize{1400, 850}));  // 2800 by 1700 physical
  ASSERT_TRUE(p.position);
  EXPECT_EQ(*p.position, (LogicalPosition{20, 25 + 12.5}));
}

TEST(Placement, PositionNeedsBothCoordinatesAndAMonitorHoldingIt) {
  const std::vector<Monitor> monitors{monitor(0, 0, 1440, 900, 0, 900, 1.0, true),
                                      monitor(1440, 0, 1920, 1080, 0, 1080, 1.0, false)};
  {
    // Both given, no placement asked: used as is.
    auto description = description_of(800, 600);
    description.x = 50;
    description.y = 60;
    EXPECT_EQ(compute_placement(description, monitors).position, (LogicalPosition{50, 60}));
  }
  {
    // Only x: no explicit position; without `center` the system places it.
    auto description = description_of(800, 600);
    description.x = 50;
    EXPECT_FALSE(compute_placement(description, monitors).position);
    description.center = true;  // with it, centred on the primary monitor
    EXPECT_EQ(compute_placement(description, monitors).position, (LogicalPosition{320, 150}));
  }
  {
    // Centred on the monitor that holds the position.
    auto description = description_of(800, 600);
    description.x = 2000;
    description.y = 10;
    description.center = true;
    EXPECT_EQ(compute_placement(description, monitors).position, (LogicalPosition{1440 + 560, 240}));
  }
  {
    // A position on no monitor: no computed placement, no overflow cut.
    auto description = description_of(5000, 600);
    description.x = -5000;
    description.y = 10;
    description.center = true;
    description.preventOverflow = true;
    const Placement p = compute_placement(description, monitors);
    EXPECT_EQ(p.position, (LogicalPosition{-5000, 10}));
    EXPECT_EQ(p.inner_size, (LogicalSize{5000, 600}));
  }
  {
    // No monitor known at all.
    auto description = description_of(800, 600);
    description.center = true;
    EXPECT_FALSE(compute_placement(description, {}).position);
  }
}

// A centred window stays where its title bar can be reached: its top-left
// never leaves the work area. Where the work area is smaller than the window
// (the menu bar inside it included), the window is made as large as the work
// area allows, never below its minimum size, so all of it is on screen; on
// larger screens it keeps its size.
TEST(Placement, CentredWindowFitsTheWorkAreaAndKeepsItsTopLeftInsideIt) {
  struct Case {
    const char* screen;
    Monitor monitor;
    double menu_bar;
    LogicalPosition expected;
    LogicalSize expected_size;
  } cases[] = {
      // 1180 by 820 of content (at least 390 by 640) and a 25-point menu bar:
      // 845 high in all.
      {"1440x900", monitor(0, 0, 1440, 900, 0, 900, 1.0, true), 25, {130, 27}, {1180, 820}},  // (900 - 845) / 2
      {"1440x900, no bar", monitor(0, 0, 1440, 900, 0, 900, 1.0, true), 0, {130, 40}, {1180, 820}},
      {"1366x768", monitor(0, 0, 1366, 768, 0, 768, 1.0, true), 25, {93, 0}, {1180, 743}},  // 768 - 25
      {"1366x768, panel", monitor(0, 0, 1366, 768, 32, 736, 1.0, true), 25, {93, 32}, {1180, 711}},
      {"1024x700", monitor(0, 0, 1024, 700, 0, 700, 1.0, true), 25, {0, 0}, {1024, 675}},  // smaller both ways
      {"1024x700 at 2x", monitor(0, 0, 2048, 1400, 0, 1400, 2.0, true), 25, {0, 0}, {1024, 675}},
      {"1024x700 to the left", monitor(-1024, 100, 1024, 700, 20, 680, 1.0, true), 25, {-1024, 120}, {1024, 655}},
      {"wide, short", monitor(0, 0, 2560, 720, 0, 720, 1.0, true), 25, {690, 0}, {1180, 695}},
      {"narrow, tall", monitor(0, 0, 800, 1200, 0, 1200, 1.0, true), 25, {0, 177}, {800, 820}},  // (1200 - 845) / 2
      // Below the minimum size the window keeps the minimum, from the work
      // area's top-left.
      {"800x600", monitor(0, 0, 800, 600, 0, 600, 1.0, true), 25, {0, 0}, {800, 640}},
      {"320x480", monitor(0, 0, 320, 480, 0, 480, 1.0, true), 25, {0, 0}, {390, 640}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    auto description = description_of(1180, 820);
    description.minWidth = 390;
    description.minHeight = 640;
    description.center = true;
    const Placement p = compute_placement(description, {c.monitor}, c.menu_bar);
    ASSERT_TRUE(p.position);
    EXPECT_EQ(*p.position, c.expected);
    EXPECT_EQ(p.inner_size, c.expected_size);
  }
}

// Only a window placed by the shell or the system is fitted: one with a
// position of its own, or whose description turns overflow prevention off,
// keeps its size; one without `center` is fitted and left to the system to
// place.
TEST(Placement, OnlyAWindowWithoutAPositionIsFittedToTheWorkArea) {
  const std::vector<Monitor> small{monitor(0, 0, 1024, 700, 0, 700, 1.0, true)};
  struct Case {
    const char* what;
    std::optional<double> x, y;
    std::optional<config::PreventOverflow> overflow;
    LogicalSize expected;
  } cases[] = {
      {"no position", {}, {}, {}, {1024, 675}},     {"only x", 10, {}, {}, {1024, 675}},
      {"overflow on", {}, {}, true, {1024, 675}},   {"x and y", 10, 20, {}, {1180, 820}},
      {"overflow off", {}, {}, false, {1180, 820}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto description = description_of(1180, 820);
    description.x = c.x;
    description.y = c.y;
    description.preventOverflow = c.overflow;
    const Placement p = compute_placement(description, small, 25);
    EXPECT_EQ(p.inner_size, c.expected);
    EXPECT_EQ(p.position.has_value(), c.x && c.y);
  }
}

// Overflow leaves room for the menu bar: the content shrinks so that the
// whole window fits the work area less the margin.
TEST(Placement, PreventOverflowCountsTheMenuBar) {
  auto description = description_of(1180, 820);
  description.center = true;
  description.preventOverflow = true;
  const Placement p = compute_placement(description, {monitor(0, 0, 1366, 768, 0, 768, 1.0, true)}, 25);
  EXPECT_EQ(p.inner_size, (LogicalSize{1180, 743}));
  ASSERT_TRUE(p.position);
  EXPECT_EQ(*p.position, (LogicalPosition{93, 0}));
}

}  // namespace
}  // namespace kelmora::shell
