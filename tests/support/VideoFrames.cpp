/*
 * Computes synthetic RGB images pixel by pixel. One generator projects each pixel below a fixed
 * horizon onto a flat floor, shades a checker there and blends it into haze, with a vertical
 * gradient above; the other fills the buffer from a seeded integer recurrence. No state is kept
 * between calls, so equal arguments give equal frames.
 */
#include "support/VideoFrames.h"

#include <algorithm>
#include <cmath>

namespace quorvel::testing {

std::vector<std::uint8_t> FloorAndSkyFrame(int width, int height, int frame) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  const double horizon = 0.42 * height;
  const double travel = 0.05 * frame;  // metres the camera moved
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    const double below = y + 0.5 - horizon;
    for (int x = 0; x < width; ++x) {
      double r, g, b;
      if (below <= 0) {
        const double t = (y + 0.5) / horizon;  // 0 at the top, 1 at the horizon
        r = 70 + 120 * t;
        g = 120 + 90 * t;
        b = 200 + 40 * t;
      } else {
        // Floor point under this pixel: depth from the row, side from the column.
        const double depth = 1.6 * height / below;
        const double side = (x + 0.5 - width / 2.0) / (height * 0.8) * depth;
        const double u = side * 2.0;
        // Only the pattern moves with the camera; fade and fog use depth alone. Each frame adds
        // 0.1 to v, so 10 frames swap light and dark squares and 20 bring the pattern back.
        const double v = (depth + travel) * 2.0;
        // Soft checker: a smooth step across each edge, about a pixel wide on screen.
        const double fade = std::min(1.0, 40.0 / depth);
        const double su = std::sin(u * M_PI), sv = std::sin(v * M_PI);
        const double edge = std::clamp(su * sv * 6.0 * fade, -1.0, 1.0);
        const double shade = 0.5 + 0.5 * edge;
        // At height 100 the first floor row, 42, has depth 320, so fog is 1 and hides the checker;
        // the bottom row, at about 2.8, stays nearly clear.
        const double fog = std::clamp(depth / 60.0, 0.0, 1.0);
        r = (90 + 110 * shade) * (1 - fog) + 180 * fog;
        g = (80 + 100 * shade) * (1 - fog) + 200 * fog;
        b = (70 + 80 * shade) * (1 - fog) + 230 * fog;
      }
      row[3 * x] = static_cast<std::uint8_t>(std::lround(std::clamp(r, 0.0, 255.0)));
      row[3 * x + 1] = static_cast<std::uint8_t>(std::lround(std::clamp(g, 0.0, 255.0)));
      row[3 * x + 2] = static_cast<std::uint8_t>(std::lround(std::clamp(b, 0.0, 255.0)));
    }
  }
  return rgb;
}

std::vector<std::uint8_t> NoiseFrame(int width, int height, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : rgb) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a recurrence modulo 2^32 repeat after
    // short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return rgb;
}

}  // namespace quorvel::testing
