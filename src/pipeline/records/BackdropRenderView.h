// The backdrop colours of a composition: they replace the renderer's first four scene colours
// for one render. Display values, RGB 0 to 1.
#pragma once

#include <array>

namespace quorvel {

struct BackdropRenderView {
  // Sky straight up.
  std::array<float, 3> sky = {0.8f, 0.8f, 0.8f};
  // Sky at the horizon, and the colour the frame is cleared with.
  std::array<float, 3> horizon = {0.7f, 0.7f, 0.7f};
  // Light floor squares.
  std::array<float, 3> floor_light = {0.6f, 0.6f, 0.6f};
  // Dark floor squares; equal to `floor_light` for a plain floor.
  std::array<float, 3> floor_dark = {0.6f, 0.6f, 0.6f};
};

}  // namespace quorvel
