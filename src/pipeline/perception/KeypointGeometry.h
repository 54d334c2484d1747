// Small helpers shared by the actor tracker and the two-view triangulation: the usability test
// of a detection and the inverse of a camera matrix.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <opencv2/core/matx.hpp>

#include <cstddef>
#include <span>

namespace quorvel {

// True when the detection has at least `min_count` keypoints and fewer than `low_score_bound`
// of all its keypoints score below 0.35.
bool IsUsableDetection(std::span<const Keypoint2D> keypoints,
                       std::size_t min_count,
                       std::size_t low_score_bound);

// K^-1 as the adjugate over the determinant; the zero matrix when the determinant is exactly 0,
// so that rays through a broken camera are zero rather than infinite.
cv::Matx33d InverseOrZero(const cv::Matx33d& k);

}  // namespace quorvel
