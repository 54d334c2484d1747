// Blends each live hand between its tracking and a preset hand shape, as the actor's hand-pose
// setting says: a switch from tracking to a shape, between shapes or back to tracking glides
// over the transition time with an eased slerp instead of jumping, and a switch in mid-blend
// starts from the rotations shown last.
//
// Thread safety: none; owned by one actor lane's animation node on the pipeline thread.
#pragma once

#include "pipeline/solve/HandRig.h"
#include "pipeline/solve/HandShape.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <array>
#include <vector>

namespace quorvel {

// One hand's posing setup and blend state.
struct HandRigState {
  HandRig rig;
  // Shape of the previous call; null stands for tracking.
  const HandShape* last_shape = nullptr;
  bool started = false;
  // Rotations the running blend starts from, one per joint of rig.joints.
  std::vector<Eigen::Quaterniond> from;
  // Rotations written by the last call.
  std::vector<Eigen::Quaterniond> current;
  // Time since the running blend started, seconds.
  double elapsed_s = 0.0;
};

struct HandRigPair {
  // Builds the left hand's rig, then the right's.
  HandRigPair(const Skeleton& skeleton, double transition_s);

  // Blend duration, seconds; fixed at construction.
  double transition_s = 0.2;
  // Left (side 0), right (side 1).
  std::array<HandRigState, 2> hands;
};

// Writes the blended finger rotations of both hands into `pose`: shapes[0] for the left hand,
// shapes[1] for the right, null meaning the tracked rotations already in the pose. `dt_s` is
// the time since the previous call (negative counts as 0). A hand whose rig is not valid is
// left as it is.
void ApplyHandShapes(HandRigPair& pair,
                     const std::array<const HandShape*, 2>& shapes,
                     double dt_s,
                     SkeletonPose& pose);

}  // namespace quorvel
