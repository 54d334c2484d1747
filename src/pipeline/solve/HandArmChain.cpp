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

// The same share solved directly: with t = tan(u), the cost M = (pi / L)(t + t^3), so
// t^3 + t = lambda L / pi, a depressed cubic with one real root (Cardano, taken on the positive
// side where it is free of cancellation, and polished by one Newton step). Beyond 0.9999 of the
// range the cost is flat, where the bisection settles on the range's end: the clamp.
double ShareAtCostExact(const TwistRange& range, double lambda) {
  if (lambda == 0.0) return 0.0;
  const double limit = lambda > 0.0 ? range.hi : -range.lo;
  const double c = std::abs(lambda) * limit / kPi;
  const double a = std::cbrt(0.5 * c + std::sqrt(0.25 * c * c + 1.0 / 27.0));
  double t = a - 1.0 / (3.0 * a);
  t -= (t * t * t + t - c) / (3.0 * t * t + 1.0);
  const double x = std::copysign(2.0 * limit / kPi * std::atan(t), lambda);
  return std::clamp(x, 0.9999 * range.lo, 0.9999 * range.hi);
}

// d(share)/d(lambda) = 1 / M'(x), 0 where the share is clamped.
double ShareSlope(const TwistRange& range, double x) {
  if (x <= 0.9999 * range.lo || x >= 0.9999 * range.hi) return 0.0;
  const double limit = x >= 0.0 ? range.hi : -range.lo;
  const double t = std::tan(0.5 * kPi * x / limit);
  const double slope = (kPi / limit) * (1.0 + 3.0 * t * t) * (0.5 * kPi / limit) * (1.0 + t * t);
  return 1.0 / slope;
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

std::array<double, 3> SplitTwistByBisection(double target,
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

std::array<double, 3> SplitTwist(double target,
                                 const std::array<TwistRange, 3>& ranges,
                                 std::size_t count) {
  const auto shares_at = [&](double lambda) {
    std::array<double, 3> shares{};
    for (std::size_t j = 0; j < count; ++j) shares[j] = ShareAtCostExact(ranges[j], lambda);
    return shares;
  };
  const auto sum = [&](const std::array<double, 3>& shares) {
    return shares[0] + shares[1] + shares[2];
  };
  // Out of reach within the cost bound of 1e9, the bisection ends at the bound.
  constexpr double kBound = 1e9;
  if (sum(shares_at(kBound)) < target) return shares_at(kBound);
  if (sum(shares_at(-kBound)) >= target) return shares_at(-kBound);
  // The summed share is increasing in lambda, concave above 0 and convex below, so Newton's
  // steps from 0 approach the root from one side without overshooting.
  double lambda = 0.0;
  std::array<double, 3> shares = shares_at(lambda);
  for (int i = 0; i < 200; ++i) {
    const double gap = target - sum(shares);
    double slope = 0.0;
    for (std::size_t j = 0; j < count; ++j) slope += ShareSlope(ranges[j], shares[j]);
    if (gap == 0.0 || slope <= 0.0) break;
    const double next = std::clamp(lambda + gap / slope, -kBound, kBound);
    if (std::abs(next - lambda) <= 1e-15 * std::max(1.0, std::abs(lambda))) {
      lambda = next;
      shares = shares_at(lambda);
      break;
    }
    lambda = next;
    shares = shares_at(lambda);
  }
  return shares;
}

}  // namespace velkorn
