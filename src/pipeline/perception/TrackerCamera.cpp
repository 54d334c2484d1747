/*
 * Prepares a camera's matrices once so that they can be reused for many points, and measures how
 * far a 3D body lies from a 2D detection. The error is divided by the focal length, which makes
 * cameras of different resolution or zoom comparable.
 */
#include "pipeline/perception/TrackerCamera.h"

#include "core/Median.h"
#include "pipeline/perception/KeypointGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel {

TrackerCamera MakeTrackerCamera(const CameraPose& pose) {
  TrackerCamera camera;
  camera.k = pose.k;
  camera.r = pose.r;
  camera.ray = pose.r * InverseOrZero(pose.k);
  camera.t = pose.t;
  camera.fx = pose.k(0, 0);
  return camera;
}

std::optional<double> ReprojectionErrorMrad(const TrackerCamera& camera,
                                            std::span<const Keypoint3D, kBodyKeypointCount> body,
                                            std::span<const Keypoint2D> detection,
                                            int min_count) {
  const std::size_t count = std::min(kBodyKeypointCount, detection.size());
  const cv::Matx33d r_t = camera.r.t();
  std::vector<double> errors;
  errors.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const Keypoint3D& point = body[k];
    const Keypoint2D& observed = detection[k];
    if (!point.valid || !(observed.score >= kKeypointScoreBound)) continue;
    // r turns camera directions into world directions, so its transpose, the inverse of a
    // rotation, takes the point back into the camera frame.
    const cv::Vec3d p = r_t * (cv::Vec3d(point.x, point.y, point.z) - camera.t);
    // Skips points behind the camera or almost in its plane, before the division by depth.
    if (p[2] <= 1e-6) continue;
    const cv::Vec3d image = camera.k * p;
    const double u = image[0] / image[2];
    const double v = image[1] / image[2];
    // With fx = 1000, a distance of 5 pixels is 5 mrad.
    const double error_mrad = std::hypot(u - observed.x, v - observed.y) / camera.fx * 1000.0;
    // A non-finite error would make the median meaningless; it counts as no error at all.
    if (std::isfinite(error_mrad)) errors.push_back(error_mrad);
  }
  // A min_count of 0 or less still needs one error. Clamping it first keeps a negative value from
  // becoming a huge size_t.
  if (errors.empty() || errors.size() < static_cast<std::size_t>(std::max(min_count, 0))) {
    return std::nullopt;
  }
  return UpperMedian(errors);
}

}  // namespace quorvel
