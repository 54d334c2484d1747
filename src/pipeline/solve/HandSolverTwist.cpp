// The wrist step's twist distribution of the hand solver.
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/RotationHelpers.h"

#include <algorithm>
#include <cmath>

namespace velkorn {
namespace {

using quorvel::NormalisedOrZero;
using quorvel::RotationAbout;
using quorvel::SkeletonPose;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxStep = kPi / 6.0;  // 30 degrees per call
constexpr double kCos40 = 0.766044443118978;

// 1 for a straight arm, 0 for an elbow bent by 40 degrees or more.
double Straightness(SkeletonPose& pose, const HandArmChain& chain) {
  const Eigen::Vector3d elbow = pose.GlobalPosition(chain.forearm);
  const Eigen::Vector3d u1 = elbow - pose.GlobalPosition(chain.upper_arm);
  const Eigen::Vector3d u2 = pose.GlobalPosition(chain.wrist) - elbow;
  // A bone of no length has no direction, so the arm counts as bent.
  if (u1.norm() <= 1e-9 || u2.norm() <= 1e-9) return 0.0;
  const double cosine = u1.normalized().dot(u2.normalized());
  // Linear in the cosine, not in the angle: an elbow bent by 20 degrees gives (0.940 - 0.766) /
  // 0.234 = 0.74.
  return std::clamp((cosine - kCos40) / (1.0 - kCos40), 0.0, 1.0);
}

}  // namespace

void HandSolver::ApplyWrist(SkeletonPose& pose, int side, const Eigen::Quaterniond& t) {
  const std::size_t s = Side(side);
  // Recorded before the chain is checked, so both paths below leave it up to date.
  last_wrist_local_[s] = t;
  const HandArmChain& chain = arm_chains_[s];
  if (!chain.valid) {
    const std::int32_t wrist = skeleton_->JointIndex(wrist_names_[s]);
    SetJoint(pose, wrist, t);
    return;
  }
  const Eigen::Quaterniond f = pose.GlobalRotation(chain.forearm);
  forearm_rotations_[s] = f;
  const double sign = chain.twist_sign;
  const Eigen::Vector3d& a = chain.forearm_axis;

  // The raw twist: of the change from the rest rotation, in the forearm's frame.
  const Eigen::Quaterniond p = (t * chain.wrist_rest.conjugate()).normalized();
  // atan2 gives half the angle, hence the factor 2. t and -t are the same rotation but differ by a
  // full turn here; the remainder brings both to one value in [-pi, pi].
  const double theta = std::remainder(2.0 * sign * std::atan2(a.dot(p.vec()), p.w()), 2.0 * kPi);
  double unwrapped = theta;
  double settled = theta;
  if (const std::optional<double>& w = previous_twists_[s]) {
    // The representative nearest the previous twist, so a twist through 180 degrees continues.
    unwrapped = theta + 2.0 * kPi * std::round((*w - theta) / (2.0 * kPi));
    // Moves 60% of the way, by at most 30 degrees. From a previous 170 with theta -170, unwrapped
    // is 190 and settled 170 + 0.6 * 20 = 182 degrees.
    settled = std::clamp(*w + 0.6 * (unwrapped - *w), *w - kMaxStep, *w + kMaxStep);
  }

  std::array<TwistRange, 3> ranges;
  const std::size_t count = TwistRanges(Straightness(pose, chain), ranges);
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t j = 0; j < count; ++j) {
    lo += ranges[j].lo;
    hi += ranges[j].hi;
  }
  // The joints' ranges add up to what the arm can take. The clamped value is the one remembered,
  // so the next call continues from there and not from the raw twist.
  const double target = std::clamp(settled, lo, hi);
  previous_twists_[s] = target;
  const std::array<double, 3> x = SplitTwist(target, ranges, count);

  // The upper arm must turn before the forearm is set, since the forearm's local rotation below is
  // taken against the upper arm's global rotation.
  if (x[2] != 0.0) {
    SetJoint(
        pose,
        chain.upper_arm,
        pose.LocalRotation(chain.upper_arm) * RotationAbout(chain.upper_arm_axis, sign * x[2]));
  }
  const Eigen::Vector3d axis_world = NormalisedOrZero(f * a);
  const Eigen::Quaterniond forearm_global = RotationAbout(axis_world, sign * (x[0] + x[2])) * f;
  // Built from f, read before the upper arm turned, so the forearm's global twist is x[0] + x[2]
  // and not a sum that counts x[2] twice.
  SetJoint(pose,
           chain.forearm,
           (pose.GlobalRotation(chain.upper_arm).conjugate() * forearm_global).normalized());
  // The wanted orientation f * t, turned back by the twist the shares leave over: with unwrapped
  // 190 and shares adding up to 182, by 8 degrees.
  const Eigen::Quaterniond wrist_global =
      RotationAbout(axis_world, -sign * (unwrapped - (x[0] + x[1] + x[2]))) * f * t;
  SetJoint(pose, chain.wrist, (forearm_global.conjugate() * wrist_global).normalized());
}

}  // namespace velkorn
