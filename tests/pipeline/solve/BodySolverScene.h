// Known truth for the body solver's tests: a rig with keypoint slots on its joints (all frame
// offsets zero, so limb, hip and neck keypoints sit exactly on joints; toe and heel on the
// line of the rest foot), its calibration taken
// from its rest pose, and motions given as world turns of the rest pose, so that one motion
// means the same movement on every rig variant whatever its joint axes.
#pragma once

#include "pipeline/fitting/SkeletonFitter.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "skeleton/RetargetingData.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <map>
#include <memory>
#include <vector>

namespace quorvel::testing {

// Per standard joint id, its world turn on top of the rest pose; a joint without an entry
// takes its parent's. Root: the Hips' world position.
struct WorldPose {
  std::map<int, Eigen::Quaterniond> turns;
  Eigen::Vector3d root = Eigen::Vector3d::Zero();
};

class BodySolverScene {
 public:
  explicit BodySolverScene(Skeleton skeleton);

  const Skeleton& skeleton() const { return *skeleton_; }
  const SlotTable& slots() const { return slots_; }
  // Scale 1, the rest ankle heights and hip centre, the neutral shoulder directions and face
  // pitch of the rest keypoints.
  const RetargetingData& calibration() const { return calibration_; }

  std::int32_t Joint(int id) const;
  Eigen::Vector3d RestPosition(int id) const;

  // A pose of the skeleton from world turns.
  SkeletonPose Pose(const WorldPose& world) const;
  // A pose of the skeleton from the local rotations of a fitter state of a fit scene built on
  // the same skeleton (joint order and rotations).
  SkeletonPose Pose(const std::vector<Eigen::Quaterniond>& locals,
                    const Eigen::Vector3d& root) const;
  BodyKeypointFrame Keypoints(SkeletonPose& pose) const;

  // The rest body frame: left across the upper arms, forward = left x up.
  Eigen::Vector3d Left() const;
  Eigen::Vector3d Forward() const;

 private:
  std::shared_ptr<const Skeleton> skeleton_;
  SlotTable slots_;
  RetargetingData calibration_;
};

}  // namespace quorvel::testing
