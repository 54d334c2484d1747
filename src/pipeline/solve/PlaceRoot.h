// Sizes and grounds a retargeted root path: the path is scaled by the ratio of the rig's and
// the actor's rest hip heights about where the actor first stood, and raised or lowered once
// so that the rig's feet meet the floor on the frames where the keypoints show a foot in
// contact. The character solve runs it after the retargeting.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "pipeline/records/Keypoints3D.h"
#include "pipeline/solve/RetargetToRig.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>

#include <vector>

namespace quorvel {

// In the rest pose, the height of Hips above LeftToeBase. Throws FindJoint's error.
double RestHipHeight(const Skeleton& skeleton);

struct PlacedRoot {
  double root_scale = 1.0;                           // rig over actor rest hip height
  Eigen::Vector2d anchor = Eigen::Vector2d::Zero();  // x, y of the first observed root
  double ground_offset_m = 0.0;                      // added to every scaled root's z
  std::vector<Eigen::Vector3d> root;                 // per frame, scaled and grounded
};

// The scaled and grounded roots of `motion` (retargeted onto `rig`). A sample is taken per
// observed frame and side in contact (the largest value of the side's "left_"/"right_" sites
// at least 0.5): the lowest of the side's Foot, ToeBase and Toe_End in the posed rig minus
// their lowest height over the rig's floor (RigFloorHeight) in the rest pose; the offset is
// minus their upper median, so that a rig hanging below its origin stands on the world floor.
// Throws std::invalid_argument naming both heights when the rest hip heights give no finite
// positive scale, and FindJoint's error for a joint a sample needs.
PlacedRoot PlaceRoot(const Skeleton& rig,
                     const Skeleton& performance_skeleton,
                     const RigMotion& motion,
                     const std::vector<bool>& observed,
                     const Keypoints3D& keypoints);

}  // namespace quorvel
