// A person box as it travels from detection to pose estimation and into the 2D keypoint cache:
// its corners in pixels of the full camera image.
#pragma once

namespace quorvel {

struct PersonBox {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
};

}  // namespace quorvel
