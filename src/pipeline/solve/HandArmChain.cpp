#include "pipeline/solve/HandArmChain.h"

#include "skeleton/SkeletonPose.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velkorn {
namespace {

using quorvel::QuaternionFromRotationBlock;
using quorvel::SkeletonPose;

constexpr double kPi = 3.14159265358979323846;
// 0.9999 of a quarter turn: the cost's argument stops here, short of its pole.
constexpr double kLastArgument = 1.570639247162217;

std::int32_t IndexOrMissing(const Skeleton& skeleton, const std::string& name) {
  return skeleton.HasJoint(name) ? skeleton.JointIndex(name) : -1;
}

Eigen::Vector3d RestOffset(const Skeleton& skeleton, std::int32_t joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

// The share of one range at which its marginal cost meets `lambda`.
double ShareAtCost(const TwistRange& range, double lambda) {
  double a = 0.9999 * range.lo;
  double b = 0.9999 * range.hi;
  for (int i = 0; i < 50; ++i) {
    const double m = 0.5 * (a + b);
    if (lambda > TwistMarginalCost(range, m)) {
      a = m;
    } else {
      b = m;
    }
  }
  return 0.5 * (a + b);
}

}  // namespace

HandArmChain BuildHandArmChain(const Skeleton& skeleton, int side) {
  HandArmChain chain;
  const std::string& w = skeleton.StandardNames().at(side == 0 ? 9 : 13);
  if (!skeleton.HasJoint(w)) return chain;
  chain.wrist = skeleton.JointIndex(w);
  chain.forearm = skeleton.JointAt(static_cast<std::size_t>(chain.wrist)).parent;
  if (chain.forearm < 0) return chain;
  chain.upper_arm = skeleton.JointAt(static_cast<std::size_t>(chain.forearm)).parent;
  const std::int32_t thumb = IndexOrMissing(skeleton, w + "Thumb1");
  const std::int32_t index = IndexOrMissing(skeleton, w + "Index1");
  const std::int32_t middle = IndexOrMissing(skeleton, w + "Middle1");
  const std::int32_t pinky = IndexOrMissing(skeleton, w + "Pinky1");
  if (thumb < 0 || index < 0 || middle < 0 || pinky < 0 || chain.upper_arm < 0) return chain;

  const Eigen::Vector3d wrist_offset = RestOffset(skeleton, chain.wrist);
  const Eigen::Vector3d forearm_offset = RestOffset(skeleton, chain.forearm);
  if (wrist_offset.norm() < 1e-9 || forearm_offset.norm() < 1e-9) return chain;
  chain.wrist_rest = QuaternionFromRotationBlock(
      skeleton.JointAt(static_cast<std::size_t>(chain.wrist)).rest.block<3, 3>(0, 0));
  chain.forearm_axis = wrist_offset.normalized();
  chain.upper_arm_axis = forearm_offset.normalized();

  // Which way the thumb lies from the palm, seen down the forearm, fixes the sign.
  SkeletonPose rest(skeleton);
  const Eigen::Vector3d wrist_at = rest.GlobalPosition(chain.wrist);
  const Eigen::Vector3d m = rest.GlobalPosition(middle) - wrist_at;
  const Eigen::Vector3d p = rest.GlobalPosition(pinky) - rest.GlobalPosition(index);
  const double h = side == 0 ? -1.0 : 1.0;
  const Eigen::Vector3d n = h * m.cross(p);
  const Eigen::Vector3d a = wrist_at - rest.GlobalPosition(chain.forearm);
  const Eigen::Vector3d t = rest.GlobalPosition(thumb) - wrist_at;
  const double v = t.dot(a.cross(n));
  if (std::abs(v) < 1e-12) return chain;
  chain.twist_sign = v > 0.0 ? 1.0 : -1.0;
  chain.valid = true;
  return chain;
}

std::size_t TwistRanges(double straightness, std::array<TwistRange, 3>& ranges) {
  ranges[0] = {-0.4363323129985824, 2.8797932657906435};  // forearm, -25 to 165 degrees
  ranges[1] = {-0.4363323129985824, 0.4363323129985824};  // wrist, -25 to 25 degrees
  if (straightness > 0.05) {
    ranges[2] = {straightness * -1.2217304763960306, straightness * 1.2217304763960306};
    return 3;
  }
  ranges[2] = {};
  return 2;
}

double TwistMarginalCost(const TwistRange& range, double x) {
  const double limit = x >= 0.0 ? range.hi : -range.lo;
  const double r = x / limit;
  const double u = r <= 0.9999 ? 0.5 * kPi * std::max(r, -0.9999) : kLastArgument;
  const double c = std::cos(u);
  return std::tan(u) * kPi / (c * c * limit);
}

std::array<double, 3> SplitTwist(double target,
                                 const std::array<TwistRange, 3>& ranges,
                                 std::size_t count) {
  double a = -1e9;
  double b = 1e9;
  for (int i = 0; i < 100; ++i) {
    const double mu = 0.5 * (a + b);
    double sum = 0.0;
    for (std::size_t j = 0; j < count; ++j) sum += ShareAtCost(ranges[j], mu);
    if (sum < target) {
      a = mu;
    } else {
      b = mu;
    }
  }
  const double lambda = 0.5 * (a + b);
  std::array<double, 3> shares{};
  for (std::size_t j = 0; j < count; ++j) shares[j] = ShareAtCost(ranges[j], lambda);
  return shares;
}

}  // namespace velkorn
