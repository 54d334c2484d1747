// The arm of one hand as the hand solver twists it: the upper arm, forearm and wrist joints,
// the bone axes the twist turns about and the handedness of twist angles on this rig; and the
// split of a wrist twist over the forearm, the wrist and (for a nearly straight arm) the upper
// arm so that the three joints' marginal costs are equal.
//
// Twist angles are radians; a positive angle pronates the hand the same way on both sides and
// every rig, the twist sign turning it into a rotation about the bone axis.
//
// Thread safety: plain data and pure functions.
#pragma once

#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstddef>
#include <cstdint>

namespace velkorn {

struct HandArmChain {
  bool valid = false;
  std::int32_t upper_arm = -1;
  std::int32_t forearm = -1;
  std::int32_t wrist = -1;
  // The wrist's rest local rotation.
  Eigen::Quaterniond wrist_rest = Eigen::Quaterniond::Identity();
  // The forearm bone (the wrist's rest offset) in the forearm's frame.
  Eigen::Vector3d forearm_axis = Eigen::Vector3d::UnitY();
  // The upper-arm bone (the forearm's rest offset) in the upper arm's frame.
  Eigen::Vector3d upper_arm_axis = Eigen::Vector3d::UnitY();
  double twist_sign = 1.0;
};

// The chain of the left (side 0) or right (side 1) hand, found from the skeleton's standard
// hand name. A missing wrist, forearm, upper arm, Thumb1, Index1, Middle1 or Pinky1 joint,
// a zero-length forearm or upper-arm bone, or a thumb in the palm plane leaves it invalid.
// Throws std::out_of_range when the standard names hold no hand of that side.
HandArmChain BuildHandArmChain(const Skeleton& skeleton, int side);

// One joint's twist range, radians, lo < 0 < hi.
struct TwistRange {
  double lo = 0.0;
  double hi = 0.0;
};

// The ranges of the forearm, the wrist and, when the arm's straightness c (1 straight, 0 bent
// by 40 degrees or more) exceeds 0.05, the upper arm. Returns how many are used.
std::size_t TwistRanges(double straightness, std::array<TwistRange, 3>& ranges);

// The marginal cost dE/dx of E(x) = tan^2(pi x / (2 L(x))), L the range's end on x's side;
// beyond 0.9999 of the range the cost is that at 0.9999.
double TwistMarginalCost(const TwistRange& range, double x);

// Splits `target` (within the summed ranges) into one share per range so that the shares sum
// to it and their costs are least, all at one common marginal cost lambda in [-1e9, 1e9]
// (beyond it the shares stop short of their ranges' ends). Solved directly: each share from
// lambda in closed form, lambda by Newton's method. Shares of unused ranges are 0.
std::array<double, 3> SplitTwist(double target,
                                 const std::array<TwistRange, 3>& ranges,
                                 std::size_t count);

// The same split by nested bisections, 100 halvings of lambda over 50 halvings of each share:
// the reference the direct solve is held to (within 1e-9 rad).
std::array<double, 3> SplitTwistByBisection(double target,
                                            const std::array<TwistRange, 3>& ranges,
                                            std::size_t count);

}  // namespace velkorn

namespace quorvel {
using velkorn::BuildHandArmChain;
using velkorn::HandArmChain;
using velkorn::SplitTwist;
using velkorn::SplitTwistByBisection;
using velkorn::TwistMarginalCost;
using velkorn::TwistRange;
using velkorn::TwistRanges;
}  // namespace quorvel
