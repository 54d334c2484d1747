// Rendered-like RGB frames for the video writer's tests and benchmark: a sky gradient over a
// checkered floor seen in perspective, the camera gliding forward frame by frame, with soft
// (anti-aliased) edges as a renderer draws them. Packed 8-bit RGB, top row first.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::testing {

std::vector<std::uint8_t> FloorAndSkyFrame(int width, int height, int frame);

}  // namespace quorvel::testing
