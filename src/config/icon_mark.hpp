#pragma once
// The product's mark: grey shapes on a black square, a ring around the
// letter K. The shapes are defined once, in the units of a 32 by 32 square;
// every picture of the mark is drawn from them at the size it is shown at:
// the compiled-in window icon, the About panel's logo, the icon files
// rendered for installation (one per size of the icon theme) and the
// scalable icon. Plain C++: no dependency beyond the standard library.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmora::config {

inline constexpr std::uint8_t kMarkGrey = 0x9e;   // the shapes
inline constexpr std::uint8_t kMarkBlack = 0x00;  // the ground
inline constexpr double kMarkUnits = 32;          // the square the shapes are defined in

// The shapes of the mark at one size, in pixels of that size.
struct MarkShapes {
  double size = kMarkUnits;
  double ring_outer = 0, ring_inner = 0;  // the ring, centred in the square
  double bar_left = 0, bar_right = 0;     // the letter's upright
  double bar_top = 0, bar_bottom = 0;
  double arm_start = 0, arm_end = 0;  // the arms' horizontal extent
  double arm_middle = 0;              // where the arms leave the upright
  double arm_half = 0;                // half an arm's vertical thickness
};

// The shapes drawn `size` pixels square. With `fit_to_pixels` the edges of
// the upright fall on whole pixels and no stroke is thinner than a pixel, so
// that the small sizes stay sharp instead of smearing each edge over two
// pixels; without it the shapes are the exact scaled source (the scalable
// icon).
inline MarkShapes mark_shapes(double size, bool fit_to_pixels) {
  const double k = size / kMarkUnits;
  const auto place = [&](double units) { return fit_to_pixels ? std::round(units * k) : units * k; };
  const auto stroke = [&](double units) { return fit_to_pixels ? std::max(1.0, std::round(units * k)) : units * k; };
  MarkShapes s;
  s.size = size;
  s.ring_outer = size / 2 - 0.5 * k;
  s.ring_inner = s.ring_outer - stroke(2);
  s.bar_left = place(10);
  s.bar_right = s.bar_left + stroke(3);
  s.bar_top = place(8);
  s.bar_bottom = place(24);
  s.arm_start = s.bar_right;
  s.arm_end = place(23);
  s.arm_middle = size / 2;
  s.arm_half = fit_to_pixels ? std::max(0.75, 1.5 * k) : 1.5 * k;
  return s;
}

// Whether the point (x, y), in pixels of the shapes' size, lies on the mark.
inline bool on_mark(const MarkShapes& s, double x, double y) {
  const double dx = x - s.size / 2, dy = y - s.size / 2;
  const double r2 = dx * dx + dy * dy;
  if (r2 <= s.ring_outer * s.ring_outer && r2 >= s.ring_inner * s.ring_inner) return true;
  if (x >= s.bar_left && x < s.bar_right && y >= s.bar_top && y < s.bar_bottom) return true;
  if (x < s.arm_start || x >= s.arm_end) return false;
  // The arms rise and fall at 45 degrees from the upright's middle and end at
  // the upright's top and bottom.
  const double along = x - s.arm_start;
  const bool rising = std::abs(y - (s.arm_middle - along)) <= s.arm_half && y >= s.bar_top;
  const bool falling = std::abs(y - (s.arm_middle + along)) <= s.arm_half && y < s.bar_bottom;
  return rising || falling;
}

// The mark as `size` by `size` opaque RGBA pixels, rows top to bottom. Each
// pixel's grey is the share of it the shapes cover (8 by 8 samples).
inline std::vector<std::uint8_t> render_mark(std::uint32_t size) {
  constexpr int kSamples = 8;
  const MarkShapes shapes = mark_shapes(size, true);
  std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          if (on_mark(shapes, x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples)) ++covered;
      const int level =
          kMarkBlack + ((kMarkGrey - kMarkBlack) * covered + kSamples * kSamples / 2) / (kSamples * kSamples);
      std::uint8_t* pixel = &rgba[(std::size_t{y} * size + x) * 4];
      pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(level);
      pixel[3] = 0xff;
    }
  }
  return rgba;
}

// The mark as a scalable (SVG) picture of the exact shapes, 32 units square.
inline std::string mark_svg() {
  const MarkShapes s = mark_shapes(kMarkUnits, false);
  const auto num = [](double v) {
    std::string text = std::to_string(std::round(v * 1000) / 1000);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  };
  const auto point = [&](double x, double y) { return num(x) + "," + num(y) + " "; };
  // An arm: the band between two 45-degree lines from the upright, cut
  // where it meets the upright's top (rising, `sign` -1) or bottom (falling,
  // `sign` 1) and at the arms' end.
  const auto arm = [&](int sign) {
    const double end_y = sign < 0 ? s.bar_top : s.bar_bottom;
    const double first = s.arm_middle + sign * s.arm_half;  // the edge that meets end_y first
    const double second = s.arm_middle - sign * s.arm_half;
    const auto on_edge = [&](double edge, double x) { return edge + sign * (x - s.arm_start); };
    const auto meets_end = [&](double edge) { return s.arm_start + std::abs(end_y - edge); };
    std::string points = point(s.arm_start, first);
    if (meets_end(first) < s.arm_end) {
      points += point(meets_end(first), end_y);
      if (meets_end(second) < s.arm_end)
        points += point(meets_end(second), end_y);
      else
        points += point(s.arm_end, end_y) + point(s.arm_end, on_edge(second, s.arm_end));
    } else {
      points += point(s.arm_end, on_edge(first, s.arm_end)) + point(s.arm_end, on_edge(second, s.arm_end));
    }
    points += point(s.arm_start, second);
    points.pop_back();
    return "  <polygon fill=\"#9e9e9e\" points=\"" + points + "\"/>\n";
  };
  const double ring_middle = (s.ring_outer + s.ring_inner) / 2;
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\" viewBox=\"0 0 32 32\">\n"
         "  <rect width=\"32\" height=\"32\" fill=\"#000000\"/>\n"
         "  <circle cx=\"16\" cy=\"16\" r=\"" +
         num(ring_middle) + "\" fill=\"none\" stroke=\"#9e9e9e\" stroke-width=\"" + num(s.ring_outer - s.ring_inner) +
         "\"/>\n"
         "  <rect x=\"" +
         num(s.bar_left) + "\" y=\"" + num(s.bar_top) + "\" width=\"" + num(s.bar_right - s.bar_left) + "\" height=\"" +
         num(s.bar_bottom - s.bar_top) + "\" fill=\"#9e9e9e\"/>\n" + arm(-1) + arm(1) + "</svg>\n";
}

}  // namespace kelmora::config
