/*
 * Holds two independent calculations without state: a test that counts weak keypoints in a
 * detection, and a 3x3 matrix inverse written out in closed form.
 */
#include "pipeline/perception/KeypointGeometry.h"

#include <algorithm>

namespace quorvel {

// The upper bound is exclusive: with low_score_bound 5, four weak keypoints pass and five fail. A
// bound of 0 rejects every detection.
bool IsUsableDetection(std::span<const Keypoint2D> keypoints,
                       std::size_t min_count,
                       std::size_t low_score_bound) {
  if (keypoints.size() < min_count) return false;
  const auto low = static_cast<std::size_t>(
      std::count_if(keypoints.begin(), keypoints.end(), [](const Keypoint2D& k) {
        return k.score < kKeypointScoreBound;
      }));
  return low < low_score_bound;
}

cv::Matx33d InverseOrZero(const cv::Matx33d& k) {
  const double det = k(0, 0) * (k(1, 1) * k(2, 2) - k(1, 2) * k(2, 1)) -
                     k(0, 1) * (k(1, 0) * k(2, 2) - k(1, 2) * k(2, 0)) +
                     k(0, 2) * (k(1, 0) * k(2, 1) - k(1, 1) * k(2, 0));
  if (det == 0.0) return cv::Matx33d::zeros();
  // The adjugate is the transposed cofactor matrix, listed row by row as val stores it, so one
  // flat loop can divide it. For focal lengths of 1000, a centre column of 960 and no skew, the
  // determinant is 1e6, and the first row of the inverse becomes 0.001, 0, -0.96.
  const cv::Matx33d adjugate(k(1, 1) * k(2, 2) - k(1, 2) * k(2, 1),
                             k(0, 2) * k(2, 1) - k(0, 1) * k(2, 2),
                             k(0, 1) * k(1, 2) - k(0, 2) * k(1, 1),
                             k(1, 2) * k(2, 0) - k(1, 0) * k(2, 2),
                             k(0, 0) * k(2, 2) - k(0, 2) * k(2, 0),
                             k(0, 2) * k(1, 0) - k(0, 0) * k(1, 2),
                             k(1, 0) * k(2, 1) - k(1, 1) * k(2, 0),
                             k(0, 1) * k(2, 0) - k(0, 0) * k(2, 1),
                             k(0, 0) * k(1, 1) - k(0, 1) * k(1, 0));
  cv::Matx33d inverse;
  for (int i = 0; i < 9; ++i) inverse.val[i] = adjugate.val[i] / det;
  return inverse;
}

}  // namespace quorvel
