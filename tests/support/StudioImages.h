// Camera images of the synthetic studio's people for tests that run the whole input side of the
// live pipeline (detection, whole-body pose, conversion, reconstruction) against known truth.
//
// Per camera and person: a light-grey box around the person's projected keypoints, and on it a
// disc in the whole-body palette colour k at the projection of whole-body keypoint k, for k 0
// to 22 (the 17 body keypoints, then the feet: body slots 20, 22, 24, 21, 23, 25), as the
// "detector" and "pose-feet" test networks find them. Farther discs and people are drawn first.
//
// The networks box every run of light image columns and look for discs in a crop around each
// box, so a scenario must keep people apart: Draw reports people whose boxes share image
// columns, a crop that shows another person's discs, and people leaving the image. Tests
// choose scenarios without problems and assert that.
#pragma once

#include "support/SyntheticStudio.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <string>
#include <vector>

namespace quorvel::testing {

// Body slot of each whole-body keypoint 0 to 22.
inline constexpr std::array<int, 23> kWholebodyBodySlots = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 22, 24, 21, 23, 25};

struct StudioImageOptions {
  double disc_radius_px = 4.0;
  int box_margin_px = 8;  // grey beyond the outermost disc edges
  int jpeg_quality = 0;   // above 0: every image goes through JPEG at this quality
};

struct StudioImageFrame {
  std::vector<cv::Mat> images;        // per camera, 8-bit blue-green-red
  std::vector<std::string> problems;  // why the networks may not see the truth; empty when fine
};

class StudioImages {
 public:
  explicit StudioImages(const SyntheticStudio& studio, StudioImageOptions options = {});

  // The cameras' pictures of the frame's true people (the studio's detection noise does not
  // apply).
  StudioImageFrame Draw(const StudioFrame& frame) const;

 private:
  const SyntheticStudio* studio_;
  StudioImageOptions options_;
};

}  // namespace quorvel::testing
