// Rendered-like RGB frames for the video writer's tests and benchmark: a sky gradient over a
// checkered floor seen in perspective, the camera gliding forward frame by frame, with soft
// (anti-aliased) edges as a renderer draws them, and frames of noise. Packed 8-bit RGB, top row
// first.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::testing {

std::vector<std::uint8_t> FloorAndSkyFrame(int width, int height, int frame);

// An RGB frame of pseudo-random bytes drawn from `seed`: it does not compress, so its file
// reaches a size limit or a full disk within the writing of one frame.
std::vector<std::uint8_t> NoiseFrame(int width, int height, std::uint32_t seed);

}  // namespace quorvel::testing
