// Turns one actor's fitted 3D keypoints of a take into the actor's own skeletal motion: the
// rig is scaled to the actor's measured proportions, the 26 body keypoint slots are tied to
// it, and the skeleton fitter solves every frame at the take's real frame rate, held by the
// take's foot contacts. The offline take processing calls it once per actor; every character
// animation of the take is later made from its performance.
//
// Thread safety: keeps nothing between calls; calls on different threads share nothing. The
// progress callback is called from the fitter's worker threads, one call at a time.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "pipeline/solve/SolveProgress.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <vector>

namespace quorvel {

struct ActorSolveOptions {
  SkeletonFitter::Options fit;  // stated for 30 frames per second
  bool contacts = true;         // hand the keypoints' foot-contact series to the fitter
  RigFrameOffsets offsets;      // offsets of the keypoint attachments
};

// A body shape measured earlier and held fixed during the solve.
struct BodyShape {
  // One factor per joint of the input skeleton, multiplied into its local rest translation.
  std::vector<double> joint_scales;
  // Per keypoint slot, the offset in the local axes of the slot's frame joint (metres).
  std::array<Eigen::Vector3d, kKeypointAttachmentCount> offsets{};
};

struct ActorSolveResult {
  ActorPerformance performance;
  SlotTable attachments{};  // the attachments the fit started from
  nlohmann::json shape_report = nlohmann::json::object();
  nlohmann::json fitted_scale_report = nlohmann::json::object();  // segment name to scale
  // Per input joint: solved over input local rest translation length (1 when the input's is
  // no longer than 1e-9 m).
  std::vector<double> joint_scales;
  std::vector<double> cost_history;
  double fit_seconds = 0.0;
};

// The fitter's options for the keypoints: `options.fit` rescaled to the keypoints' frame rate
// and, with a fixed body shape, with neither attachment offsets nor segment scales fitted.
SkeletonFitter::Options ActorFitterOptions(const ActorSolveOptions& options,
                                           const Keypoints3D& keypoints,
                                           bool fixed_shape);

// The fitter's problem on `shape_skeleton` (which must outlive the problem): its attachments
// (the body shape's offsets when given), one target per body frame and slot (valid slots
// only), and the contact series when `options.contacts` is set.
SkeletonFitter::Problem ActorFitProblem(const Skeleton& shape_skeleton,
                                        const Keypoints3D& keypoints,
                                        const ActorSolveOptions& options,
                                        const std::optional<BodyShape>& body_shape);

// Solves the take. Reports the stage "solve". Throws std::invalid_argument for a body shape
// with fewer scales than the skeleton has joints (before any work) and for bone-length lists
// that do not fit together; passes on FindJoint's "joint not found: ...", the skeleton's and
// the fitter's errors, and OfflineCancelled when the callback answers false. Nothing is
// returned on any of them.
ActorSolveResult SolveActor(const Skeleton& skeleton,
                            const Keypoints3D& keypoints,
                            const ActorSolveOptions& options,
                            const std::optional<BodyShape>& body_shape,
                            const SolveProgress& progress);

}  // namespace quorvel
