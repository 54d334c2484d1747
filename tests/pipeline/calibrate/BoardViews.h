// Known-truth views of the 9 x 7-square calibration board for the lens calibration tests:
// cameras of known lens, board poses spread over the picture at 0.35 to 0.75 m tilted up to
// 35 degrees, the board's corners where those views put them, and rendered pictures of them.
#pragma once

#include "support/PlanarScene.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace quorvel::testing {

// A camera of `size` with a plausible webcam lens: fx = fy about 0.72 x width, principal point
// a few pixels off the centre, barrel distortion (k3 = 0, which the solve holds fixed).
PlanarCamera LensCamera(cv::Size size);

// `count` poses of the board in front of `camera` (R and t of the returned cameras), each with
// the whole board and a margin of white paper inside the picture, spread over the picture so
// that the board reaches its corners.
std::vector<PlanarCamera> BoardViews(const PlanarCamera& camera, int count, std::uint64_t seed);

// The board's 48 inner corners as `view` shows them, row by row, with Gaussian noise of
// `noise_px` (seeded).
std::vector<cv::Point2f> BoardCorners(const PlanarCamera& view,
                                      double noise_px,
                                      std::uint64_t seed);

// The printed board: 9 x 7 squares of 25 mm on white paper.
const PlanarTexture& BoardTexture();

}  // namespace quorvel::testing
