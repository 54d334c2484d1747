// Known truth for the hand solver's tests: hands posed on a rig the way the solver models
// them. The arm and hand are turned in the world (so one pose means the same movement on
// every rig variant), the fingers are laid out from chosen knuckle bends, spreads and middle
// and end bends in the frame of the palm normal and the hand's forward direction, and the
// thumb's three bones turn by h, 2h and 3h about the normal of the plane through the
// wrist-to-Thumb1 line and the rest Thumb2-Thumb3 bone. Every bone swings from its rest
// direction and keeps its rest roll. The keypoints are the joints' world positions.
#pragma once

#include "BodySolverScene.h"
#include "pipeline/solve/HandKeypointFrame.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quorvel::testing {

// One finger's angles, radians: knuckle bend, spread (as laid out), middle and end bends.
struct FingerAngles {
  double knuckle = 0.0;
  double spread = 0.0;
  double middle = 0.0;
  double end = 0.0;
};

// One hand: the elbow bend, the hand's swing off the forearm and its twist about it.
struct HandPoseSpec {
  double elbow_bend_rad = 0.0;
  Eigen::Quaterniond upper_arm_turn = Eigen::Quaterniond::Identity();
  Eigen::Vector3d swing_axis = Eigen::Vector3d::UnitZ();  // made orthogonal to the forearm
  double swing_rad = 0.0;
  double twist_rad = 0.0;                 // about the rest forearm direction, world
  std::array<FingerAngles, 4> fingers{};  // index, middle, ring, pinky
  double thumb_rad = 0.0;
};

class HandSolverScene {
 public:
  explicit HandSolverScene(Skeleton skeleton);

  const Skeleton& skeleton() const { return body_.skeleton(); }
  std::string Wrist(int side) const;
  std::int32_t Joint(const std::string& name) const { return skeleton().JointIndex(name); }
  bool Has(const std::string& name) const { return skeleton().HasJoint(name); }

  // The arms posed from the specs (left, right), the fingers and thumbs laid out.
  SkeletonPose Pose(const std::array<HandPoseSpec, 2>& hands) const;
  // Both hands' keypoints at the joints of `pose`; a missing joint gives an invalid slot.
  // Weights 1. `noise_m` adds Gaussian noise of that standard deviation per axis.
  HandKeypointFrame Keypoints(SkeletonPose& pose,
                              double noise_m = 0.0,
                              std::mt19937* rng = nullptr) const;
  // The rest forearm direction, world.
  Eigen::Vector3d ForearmDirection(int side) const;
  // A random hand within the solver's clamps: twists within +-45 degrees, swings up to 50.
  HandPoseSpec RandomHand(std::mt19937& rng, bool straight_arm) const;

  // The joint names of digit `digit` (0 thumb, 1 index .. 4 pinky), segments 1 to 4.
  std::array<std::string, 4> Digit(int side, int digit) const;

  // Lays out the fingers and thumb of `side` from the chosen angles under the posed wrist.
  void LayOutFingers(SkeletonPose& pose, int side, const HandPoseSpec& spec) const;

 private:
  void Aim(SkeletonPose& pose,
           std::int32_t joint,
           std::int32_t child,
           const Eigen::Vector3d& dir) const;

  BodySolverScene body_;
};

}  // namespace quorvel::testing
