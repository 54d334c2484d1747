// One camera's geometry as the actor tracker uses it during one frame, and the angular error
// with which a 3D body reprojects onto a detection in that camera.
#pragma once

#include "pipeline/perception/CameraPose.h"
#include "pipeline/records/Keypoints.h"

#include <opencv2/core/matx.hpp>

#include <array>
#include <optional>
#include <span>

namespace quorvel {

struct TrackerCamera {
  cv::Matx33d k;
  cv::Matx33d r;    // camera directions to world directions
  cv::Matx33d ray;  // R K^-1: pixel (u, v, 1) to the world direction of its viewing ray
  cv::Vec3d t;      // camera centre in the world
  double fx = 0.0;  // K(0, 0)
};

TrackerCamera MakeTrackerCamera(const CameraPose& pose);

// The upper median over the keypoints valid in `body` and scored at least 0.35 in `detection`
// (the first 26 at most) of the reprojection error in milliradians (pixel distance over fx).
// Keypoints behind the camera and errors that are not finite are left out. No value when fewer
// than `min_count` (and fewer than one) errors remain.
std::optional<double> ReprojectionErrorMrad(const TrackerCamera& camera,
                                            std::span<const Keypoint3D, kBodyKeypointCount> body,
                                            std::span<const Keypoint2D> detection,
                                            int min_count);

}  // namespace quorvel
