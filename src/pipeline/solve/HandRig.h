// One hand's setup for posing hand shapes, derived once from a skeleton's rest pose: the 15
// finger joints, the palm's axes (forward between the middle and ring knuckles, a palm normal
// that points out of the palm of either hand, and lateral), each finger's rest bones and
// knuckle angle, and the thumb's axes and reach. Every vector is in the hand joint's local
// frame, so the setup does not depend on any pose.
//
// Thread safety: plain data owned by its caller; the functions are pure.
#pragma once

#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// One finger or the thumb: segments 1 to 3 (index 0 to 2) and the end joint.
struct FingerChain {
  std::array<int, 3> joints{};  // joint indices of segments 1, 2, 3
  // Rest translations of segments 1 to 4, each relative to its parent joint; segment 1 hangs
  // from the hand joint, so offsets[0] is the knuckle in the hand frame.
  std::array<Eigen::Vector3d, 4> offsets{Eigen::Vector3d::Zero(),
                                         Eigen::Vector3d::Zero(),
                                         Eigen::Vector3d::Zero(),
                                         Eigen::Vector3d::Zero()};
  // Direction of bone k (segment k to k + 1) in segment k's own frame: offsets[k + 1]
  // normalised.
  std::array<Eigen::Vector3d, 3> bone_dirs{
      Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  // Rest local rotations of segments 1 to 3: a posed segment keeps its rest roll about its bone.
  std::array<Eigen::Quaterniond, 3> rests{Eigen::Quaterniond::Identity(),
                                          Eigen::Quaterniond::Identity(),
                                          Eigen::Quaterniond::Identity()};
  double base_angle = 0.0;   // the knuckle's angle in the palm plane from forward toward lateral
  double spread_sign = 1.0;  // the direction in which a positive spread turns this finger
};

struct HandRig {
  // True only when every joint was found and every direction is well defined; a rig that is
  // not valid is never posed.
  bool valid = false;
  // Thumb1-3, Index1-3, Middle1-3, Ring1-3, Pinky1-3.
  std::vector<int> joints;
  Eigen::Vector3d forward = Eigen::Vector3d::UnitX();
  // Points out of the palm on either hand; positive bends curl toward it.
  Eigen::Vector3d palm_normal = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d lateral = Eigen::Vector3d::UnitY();  // forward x palm_normal
  std::array<FingerChain, 4> fingers{};                // index, middle, ring, pinky
  FingerChain thumb;
  Eigen::Vector3d thumb_dir = Eigen::Vector3d::UnitX();   // rest direction of Thumb1 to Thumb2
  Eigen::Vector3d thumb_axis = Eigen::Vector3d::UnitX();  // thumb_dir x palm_normal
  // palm_normal or its negation: a positive rotation about it turns the thumb toward the
  // middle knuckle.
  Eigen::Vector3d thumb_normal = Eigen::Vector3d::UnitZ();
  double thumb_reach = 0.01;  // metres above the middle finger where the thumb tip rests
};

// Fills `chain` from the joints prefix + "1" to prefix + "4" (all must exist). Returns false
// when a bone is shorter than 1e-9.
bool BuildFingerChain(const Skeleton& skeleton, const std::string& prefix, FingerChain& chain);

// The rig of the left (side 0) or right (side 1) hand, named after the skeleton's standard
// hand name (prefix + "LeftHand" / "RightHand") followed by "Thumb", "Index", "Middle",
// "Ring" or "Pinky" and the segment 1 to 4. A missing finger joint or a degenerate direction
// gives a rig that is not valid; throws std::out_of_range only when the skeleton's standard
// names hold no such hand.
HandRig BuildHandRig(const Skeleton& skeleton, std::uint8_t side);

}  // namespace quorvel
