/*
 * WriteStudioCache calibrates the cameras in the chosen world, then converts the studio's frames
 * one by one with StudioKeypoints2D and passes them to the cache writer. Only the calibration
 * depends on that world: the 2D keypoints stay as they are, because moving cameras and scene
 * together leaves the images unchanged. MeasureFitErrors compares a fit with the studio's truth,
 * and its callback must apply the same world transform that the calibration was written with.
 * TiltedWorld builds such a transform.
 */
#include "support/StudioKeypointCache.h"

#include "takes/Keypoints2DCacheWriter.h"

#include <opencv2/core/eigen.hpp>

#include <algorithm>
#include <limits>

namespace quorvel::testing {
namespace {

PersonBox BoxAround(const std::vector<Keypoint2D>& keypoints) {
  // The starting values are inverted extremes, so the first keypoint sets all four edges. Scores
  // play no part, and an empty list returns the inverted box.
  float x1 = std::numeric_limits<float>::max();
  float y1 = x1;
  float x2 = -x1;
  float y2 = -x1;
  for (const Keypoint2D& k : keypoints) {
    x1 = std::min(x1, k.x);
    y1 = std::min(y1, k.y);
    x2 = std::max(x2, k.x);
    y2 = std::max(y2, k.y);
  }
  return {x1, y1, x2, y2};
}

}  // namespace

std::vector<CameraData> StudioCacheCameras(const SyntheticStudio& studio,
                                           const Eigen::Isometry3d& world_from_studio) {
  std::vector<CameraData> cameras;
  // The camera is copied, so the studio keeps its own calibration. r and t lead from the camera to
  // the world, which is why the new transform is applied from the left: the rotation alone to r,
  // rotation and shift to the position t.
  for (StudioCamera camera : studio.Cameras()) {
    camera.r = world_from_studio.linear() * camera.r;
    camera.t = world_from_studio * camera.t;
    cameras.push_back(camera.ToCameraData());
  }
  return cameras;
}

Keypoints2DFrame StudioKeypoints2D(const StudioFrame& frame, const StudioCacheOptions& options) {
  Keypoints2DFrame keypoints;
  for (const std::vector<StudioDetection>& detections : frame.cameras) {
    // The lists of one camera run in parallel: entry i of boxes, body, actors and hands belongs to
    // the same detection. A camera without detections still adds its empty lists, which keeps
    // camera indices aligned.
    std::vector<PersonBox>& boxes = keypoints.boxes.emplace_back();
    std::vector<std::vector<Keypoint2D>>& body = keypoints.body.emplace_back();
    std::vector<std::int32_t>& actors = keypoints.actors.emplace_back();
    // With hands switched off nothing is added, so the frame's hands stay empty altogether instead
    // of holding an empty list per camera.
    std::vector<HandKeypoints2D>* hands = options.hands ? &keypoints.hands.emplace_back() : nullptr;
    for (const StudioDetection& detection : detections) {
      boxes.push_back(BoxAround(detection.body));
      body.push_back(detection.body);
      actors.push_back(detection.person);
      if (hands != nullptr) hands->push_back(detection.hands);
    }
  }
  if (!options.label_actors) keypoints.actors.clear();
  return keypoints;
}

void WriteStudioCache(const std::filesystem::path& folder,
                      const SyntheticStudio& studio,
                      const StudioCacheOptions& options) {
  const std::vector<CameraData> cameras = StudioCacheCameras(studio, options.world_from_studio);
  Keypoints2DCacheWriter writer(folder,
                                cameras,
                                static_cast<float>(SyntheticStudio::kFps),
                                {{"take", "T001"}},
                                static_cast<std::uint64_t>(studio.PersonCount()));
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const StudioFrame frame = studio.Frame(f);
    // Every camera gets the frame's own time, as if all had been exposed at the same instant.
    const std::vector<std::int64_t> camera_times(frame.cameras.size(), frame.time_ms);
    writer.WriteFrame(static_cast<std::uint64_t>(f),
                      frame.time_ms,
                      StudioKeypoints2D(frame, options),
                      {{"state", "capturing"}, {"cam_ts_ms", camera_times}});
  }
}

FitErrors MeasureFitErrors(
    const Keypoints3D& fitted,
    const SyntheticStudio& studio,
    const std::function<Eigen::Vector3d(const Eigen::Vector3d&)>& to_fitted_world) {
  auto distance_mm = [&](const Keypoint3D& slot, const Eigen::Vector3d& truth) {
    return 1000.0 * (Eigen::Vector3d(slot.x, slot.y, slot.z) - to_fitted_world(truth)).norm();
  };
  FitErrors errors;
  for (std::size_t f = 0; f < fitted.body.size(); ++f) {
    // Fitted frame f is compared with studio frame f, so the fit must start at the studio's first
    // frame. Person 0 has to be present in each of them, as the result is dereferenced directly.
    const PersonTruth truth = *studio.Truth(0, static_cast<int>(f));
    for (std::size_t k = 0; k < fitted.body[f].size(); ++k) {
      if (!fitted.body[f][k].valid) continue;
      errors.body_mm += distance_mm(fitted.body[f][k], truth.body[k]);
      ++errors.body_count;
    }
    if (f >= fitted.hands.size() || fitted.hands[f].empty()) continue;
    for (std::size_t i = 0; i < 2 * kHandKeypointCount; ++i) {
      const Keypoint3D& slot = fitted.hands[f][0].slots[i];
      if (!slot.valid) continue;
      // The slots hold the left hand first and then the right, so i equal to kHandKeypointCount is
      // slot 0 of the right hand.
      errors.hand_mm += distance_mm(
          slot,
          i < kHandKeypointCount ? truth.left_hand[i] : truth.right_hand[i - kHandKeypointCount]);
      ++errors.hand_count;
    }
  }
  // The sums become means here. Dividing by at least 1 yields 0 when nothing was valid, so a mean
  // of 0 says something only together with a count above 0.
  errors.body_mm /= static_cast<double>(std::max<std::size_t>(errors.body_count, 1));
  errors.hand_mm /= static_cast<double>(std::max<std::size_t>(errors.hand_count, 1));
  return errors;
}

Eigen::Isometry3d TiltedWorld(double tilt_deg, double axis_deg, const Eigen::Vector3d& shift_m) {
  const double axis_rad = axis_deg * EIGEN_PI / 180.0;
  // The axis already has length 1, as AngleAxis requires. An axis_deg of 0 tilts about X, 90 about
  // Y.
  const Eigen::Vector3d axis(std::cos(axis_rad), std::sin(axis_rad), 0.0);
  Eigen::Isometry3d world = Eigen::Isometry3d::Identity();
  world.linear() = Eigen::AngleAxisd(tilt_deg * EIGEN_PI / 180.0, axis).toRotationMatrix();
  world.translation() = shift_m;
  return world;
}

}  // namespace quorvel::testing
