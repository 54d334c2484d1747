// The keypoints the whole-body pose network gives for one person box, in the network's keypoint
// order (133 in the COCO-WholeBody layout for the whole-body model): positions in pixels of the
// full camera image and one confidence per keypoint.
#pragma once

#include <opencv2/core/types.hpp>

#include <vector>

namespace quorvel {

struct EstimatedPose {
  std::vector<cv::Point2f> points;
  std::vector<float> scores;
};

}  // namespace quorvel
