#pragma once
// The product's mark: grey shapes on black on a 32 by 32 grid. One
// definition serves the compiled-in window icon and the icon files rendered
// for installation, so the two cannot drift apart. Plain constexpr code: no
// dependency beyond the language.

#include <cstdint>

namespace kelmora::config {

inline constexpr std::uint32_t kMarkSize = 32;
inline constexpr std::uint8_t kMarkGrey = 0x9e;   // the shapes
inline constexpr std::uint8_t kMarkBlack = 0x00;  // the ground

// Whether the cell (x, y) of the 32 by 32 grid belongs to the mark: a ring
// with a vertical bar and two diagonal strokes inside it.
constexpr bool in_mark(int x, int y) {
  // Ring: centre (15.5, 15.5), radii 13.5 and 15.5 (in doubled coordinates).
  const int dx = 2 * x + 1 - 32, dy = 2 * y + 1 - 32;
  const int r2 = dx * dx + dy * dy;
  if (r2 >= 27 * 27 && r2 <= 31 * 31) return true;
  // Bar of the letter, x 10..12, y 8..23.
  if (x >= 10 && x <= 12 && y >= 8 && y <= 23) return true;
  // Arms: one rising, one falling from the bar's middle.
  const int mid = 16;
  if (x >= 13 && x <= 22) {
    const int up = mid - (x - 13);    // rising arm
    const int down = mid + (x - 13);  // falling arm
    if (y >= up - 1 && y <= up + 1 && y >= 8) return true;
    if (y >= down - 1 && y <= down + 1 && y <= 23) return true;
  }
  return false;
}

// The grey level of pixel (x, y) of the mark drawn `size` pixels square:
// each pixel takes the cell it falls in (nearest neighbour), so sizes that
// are multiples of 32 show the cells as crisp squares.
constexpr std::uint8_t mark_level(std::uint32_t x, std::uint32_t y, std::uint32_t size) {
  const auto cell = [size](std::uint32_t v) { return static_cast<int>(v * kMarkSize / size); };
  return in_mark(cell(x), cell(y)) ? kMarkGrey : kMarkBlack;
}

}  // namespace kelmora::config
