// The per-part step of two-view triangulation: a score-weighted linear (DLT) solution of every
// keypoint from cameras 0 and 1, rejection of points that reproject badly or lie behind a
// camera, and single-view recovery of a rejected point near its last accepted position.
//
// Convention: a camera's pose is R (camera directions to world directions) and t (the camera
// centre in the world), so a world point X has camera coordinates R^T (X - t) and projects with
// P = K [R^T | -R^T t]. Angular errors are pixel errors over the focal length fx, in
// milliradians.
#pragma once

#include "pipeline/records/Keypoints.h"

#include <opencv2/core/matx.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// The geometry of a frame set's cameras, computed once per triangulator.
struct TwoViewCameras {
  std::vector<cv::Matx34d> projections;  // K [R^T | -R^T t]
  std::vector<cv::Matx33d> rays;         // R K^-1: pixel (u, v, 1) to world ray direction
  std::vector<cv::Vec3d> centres;        // t
  std::vector<double> focal_lengths;     // K(0, 0)
  std::vector<cv::Vec3d> optical_axes;   // third column of R: depth of a point is (X - t) . axis

  std::size_t Count() const { return projections.size(); }
  void Clear();
  void Add(const cv::Matx33d& k, const cv::Matx33d& r, const cv::Vec3d& t);
};

// Per slot the last accepted position and the triangulated frames since it was accepted.
struct KeypointHold {
  std::vector<Keypoint3D> last;
  std::vector<int32_t> age;

  // Sizes the hold to `slot_count` slots, all invalid with age 0, unless it has that size.
  void Resize(std::size_t slot_count);
};

// One slot's reprojection errors in pixels in cameras 0 and 1.
struct SlotReprojection {
  double camera0_px = 0.0;
  double camera1_px = 0.0;
  bool set = false;
};

// What one part (body, left hand, right hand) brings to its triangulation.
struct TriangulationContext {
  const TwoViewCameras* cameras = nullptr;
  double reprojection_limit_mrad = 0.0;  // 0 or less: no reprojection test
  bool allow_recovery = false;           // single-view recovery of rejected points
  int32_t max_recovered_frames = 0;
  double max_recovery_jump_m = 0.0;
  KeypointHold* hold = nullptr;
  std::vector<int32_t>* rejected = nullptr;   // slots rejected, may be null
  std::vector<int32_t>* recovered = nullptr;  // slots recovered, may be null
  std::vector<float>* confidences = nullptr;  // filled with one value per slot
};

using KeypointList = std::span<const Keypoint2D>;

// Triangulates `slot_count` slots from the first usable person (IsUsableDetection with
// `low_score_bound`) of camera 0 and of camera 1. No result without such a pair or with fewer
// than 5 slots scored above 0.35 in both; the hold is then left as it was. A point whose
// reprojection error is not a number, or that lies behind either camera, is rejected whatever
// the limit. `errors`, when given, gets one entry per slot. Throws std::invalid_argument when
// the context lacks two cameras, a hold or a confidence list.
std::optional<std::vector<Keypoint3D>> TriangulateTwoViews(
    const std::vector<KeypointList>& persons0,
    const std::vector<KeypointList>& persons1,
    const cv::Matx34d& p0,
    const cv::Matx34d& p1,
    std::size_t slot_count,
    std::size_t low_score_bound,
    const TriangulationContext& context,
    std::vector<SlotReprojection>* errors);

// Distance in pixels between the projection of the homogeneous point `x` through `p` and
// (u, v). Not a number or infinite when the point lies in the camera's principal plane.
double ReprojectionErrorPx(const cv::Matx34d& p, const cv::Vec4d& x, double u, double v);

}  // namespace quorvel
