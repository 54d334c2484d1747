// Writes a take of the synthetic studio as a 2D keypoint cache, the way recording does, so
// that the offline keypoint fit can be run on it and checked against the studio's truth. The
// cameras' calibration may be expressed in a world moved against the studio's (the floor off
// z = 0 and tilted), as a poorly calibrated set-up gives it.
#pragma once

#include "pipeline/records/Keypoints2DFrame.h"
#include "pipeline/records/Keypoints3D.h"
#include "support/SyntheticStudio.h"

#include <Eigen/Geometry>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel::testing {

struct StudioCacheOptions {
  // The world of the written calibration, from the studio's (floor z = 0, Z up).
  Eigen::Isometry3d world_from_studio = Eigen::Isometry3d::Identity();
  bool label_actors = true;  // write each detection's person as its actor label
  bool hands = true;         // write the hands
};

// The studio's cameras, calibrated in the world of `world_from_studio`.
std::vector<CameraData> StudioCacheCameras(const SyntheticStudio& studio,
                                           const Eigen::Isometry3d& world_from_studio);

// One studio frame as the detector stage reports it: per camera, the detections' boxes, bodies,
// hands (when `options.hands`) and person labels (when `options.label_actors`).
Keypoints2DFrame StudioKeypoints2D(const StudioFrame& frame, const StudioCacheOptions& options);

// Writes every studio frame: the detections' boxes, bodies, hands and person labels, frame
// numbers from 0, the studio's frame times, and the extra keys "state" and "cam_ts_ms".
void WriteStudioCache(const std::filesystem::path& folder,
                      const SyntheticStudio& studio,
                      const StudioCacheOptions& options = {});

// Mean distances of fitted keypoints from person 0's truth, in millimetres.
struct FitErrors {
  double body_mm = 0.0;
  std::size_t body_count = 0;  // valid fitted body slots
  double hand_mm = 0.0;
  std::size_t hand_count = 0;  // valid fitted hand slots
};

// Compares every valid body slot and every valid slot of each frame's first hand record with
// the truth, which `to_fitted_world` first carries into the fit's world.
FitErrors MeasureFitErrors(
    const Keypoints3D& fitted,
    const SyntheticStudio& studio,
    const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& to_fitted_world);

// A rotation by `tilt_deg` about a horizontal axis at `axis_deg` from +X, then a shift.
Eigen::Isometry3d TiltedWorld(double tilt_deg, double axis_deg, const Eigen::Vector3d& shift_m);

}  // namespace quorvel::testing
