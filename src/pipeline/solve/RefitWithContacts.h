// Refits a character's retargeted motion with the skeleton fitter so that its feet stay put:
// the hip centre is held where the transferred motion put it, and each foot keypoint is
// pinned, segment by segment, for as long as the keypoints show it in contact with the floor.
// The fitter keeps the rig's own proportions. The character solve runs it after placing the
// root.
//
// Thread safety: keeps nothing between calls. The progress callback is called from the
// fitter's worker threads, one call at a time.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/CharacterSolveOptions.h"
#include "pipeline/solve/PlaceRoot.h"
#include "pipeline/solve/RetargetToRig.h"
#include "pipeline/solve/SolveProgress.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// The performance's keypoints on every frame, placed by its own attachments. Throws
// std::invalid_argument when an attachment names no joint of the performance's skeleton.
std::vector<BodyKeypoints> PerformanceKeypoints(const ActorPerformance& performance);

// Frames [first, end) over which one keypoint is pinned to one place.
struct ContactSegment {
  std::size_t first = 0;
  std::size_t end = 0;
};

// The segments of one keypoint: a frame is in contact when its value is at least 0.5 and it
// is observed; a segment grows while each next frame is in contact and lies within
// `pin_drift_m` horizontally of the mean of the segment's frames so far.
std::vector<ContactSegment> ContactPinSegments(const std::vector<double>& contact,
                                               const std::vector<bool>& observed,
                                               const std::vector<Eigen::Vector2d>& xy,
                                               double pin_drift_m);

struct RefitProblem {
  SkeletonFitter::Problem problem;  // points at the rig
  std::uint64_t contact_segments = 0;
  std::uint64_t pinned_keypoint_frames = 0;
};

// The fitter's problem: the rig with its attachments, per observed frame the hip-centre target
// and the contact pins, the contact series with their rest floor heights, and the motion as
// reference and start. Throws std::invalid_argument when a contact pin needs a performance
// keypoint whose attachment names no joint of the performance's skeleton.
RefitProblem BuildRefitProblem(const Skeleton& rig,
                               const ActorPerformance& performance,
                               const Keypoints3D& keypoints,
                               const CharacterSolveOptions& options,
                               const PlacedRoot& placed,
                               const std::vector<bool>& observed,
                               const RigMotion& motion);

// The fitter's options of the refit: `options.fit` at the keypoints' frame rate with the
// refit's iterations, tolerance and streaming settings, no offsets and no segment scales.
SkeletonFitter::Options RefitFitterOptions(const CharacterSolveOptions& options,
                                           const Keypoints3D& keypoints);

// Refits `motion` (placed roots, retargeted rotations) in place and returns the report
// {"contact_segments", "pinned_keypoint_frames", "contact_sigma_m", "root_sigma_m",
// "cost_per_iteration", "seconds"}. Joints the fitter does not solve (hands, fingers, twist
// and extra joints) keep their retargeted rotations. Reports the stage "retarget"; throws
// OfflineCancelled when the callback answers false and passes on the fitter's errors.
nlohmann::json RefitWithContacts(const Skeleton& rig,
                                 const ActorPerformance& performance,
                                 const Keypoints3D& keypoints,
                                 const CharacterSolveOptions& options,
                                 const PlacedRoot& placed,
                                 const std::vector<bool>& observed,
                                 RigMotion& motion,
                                 const SolveProgress& progress);

}  // namespace quorvel
