// The shoulder and arm stages of the body solver.
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/BodySolverMath.h"
#include "pipeline/solve/RotationHelpers.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

using body_solver::kMinAimLength;
using body_solver::Point;
using body_solver::Valid;

constexpr double kPi = 3.14159265358979323846;
// The clavicle follows this share of the shoulder's deviation, up to the limit.
constexpr double kClavicleFollow = 0.8;
// With the 0.8 share, the limit takes over once the shoulder deviates by 43.75 degrees.
constexpr double kClavicleLimit = 0.6108652381980153;  // 35 degrees
// The twist of the left upper arm stays within [-pi, 80 deg]; the right mirrors it.
constexpr double kTwistLimit = 1.3962634015954636;  // 80 degrees
// The largest share of the remaining twist error closed in one frame.
constexpr double kTwistGain = 0.7;

}  // namespace

void BodySolver::SolveShoulders(const BodyKeypointFrame& k, SkeletonPose& pose) {
  if (!Valid(k, 18) || !Valid(k, 19) || !Valid(k, 11) || !Valid(k, 12)) return;
  const Eigen::Vector3d trunk = Point(k, 18) - Point(k, 19);
  if (trunk.norm() < kMinAimLength) return;
  const Eigen::Vector3d u = trunk.normalized();
  Eigen::Vector3d s = Point(k, 12) - Point(k, 11);
  // Removes the part along the trunk so that the torso columns are orthonormal; a hip line
  // parallel to the trunk leaves nothing, and both clavicles stay as they are.
  s -= s.dot(u) * u;
  if (s.norm() < 1e-6) return;
  s.normalize();
  Eigen::Matrix3d torso;
  torso << s, u, u.cross(s);
  SolveShoulder(k, pose, 6, 5, torso, 0);
  SolveShoulder(k, pose, 10, 6, torso, 1);
}

void BodySolver::SolveShoulder(const BodyKeypointFrame& k,
                               SkeletonPose& pose,
                               std::int32_t id,
                               std::size_t keypoint,
                               const Eigen::Matrix3d& torso,
                               int side) {
  // A calibrated direction has length 1; a squared length below 0.5 means there is none for this
  // side, and its clavicle is not posed.
  const Eigen::Vector3d& n = calibration_.neutral_shoulder_dir[static_cast<std::size_t>(side)];
  if (!Valid(k, keypoint) || n.squaredNorm() < 0.5) return;
  const Eigen::Vector3d out = Point(k, keypoint) - Point(k, 18);
  // A shoulder on the neck gives no direction to follow.
  if (out.norm() < kMinAimLength) return;
  const Eigen::Vector3d o = out.normalized();
  const Eigen::Vector3d m = NormalisedOrZero(torso * n);
  // Measures the turn from the neutral direction, carried along by the torso, to the observed one.
  // A deviation of 30 degrees turns the clavicle by 24; one of 50 would give 40 and is cut to 35.
  const auto [angle, axis] = AngleAndAxis(ShortestArc(m, o));
  const Eigen::Quaterniond turn =
      RotationAbout(axis, std::min(kClavicleFollow * angle, kClavicleLimit));
  const std::int32_t joint = Joint(id);
  if (skeleton_->JointAt(static_cast<std::size_t>(joint)).parent < 0) return;
  const Eigen::Quaterniond parent = ParentRotation(pose, joint);
  // The turn is in world axes; conjugating by the parent makes the joint's global rotation equal
  // turn * parent * rest.
  SetJoint(pose, joint, parent.conjugate() * turn * parent * RestRotation(joint));
}

void BodySolver::SolveArms(const BodyKeypointFrame& k, SkeletonPose& pose) {
  if (Valid(k, 5) && Valid(k, 7) && Valid(k, 9)) {
    SolveArm(k, pose, {7, 8, 9}, {5, 7, 9}, 0, arm_state_[0]);
  }
  if (Valid(k, 6) && Valid(k, 8) && Valid(k, 10)) {
    SolveArm(k, pose, {11, 12, 13}, {6, 8, 10}, 1, arm_state_[1]);
  }
}

// Aims the upper arm with a shortest-arc swing, which leaves the roll about the bone open, then
// fills that in with a twist estimated from the plane of the bent elbow and smoothed in state.
void BodySolver::SolveArm(const BodyKeypointFrame& k,
                          SkeletonPose& pose,
                          const std::array<std::int32_t, 3>& ids,
                          const std::array<std::size_t, 3>& keypoints,
                          int side,
                          LimbState& state) {
  const std::int32_t upper = Joint(ids[0]);
  const std::int32_t lower = Joint(ids[1]);
  // The hand's name must exist; the hand solver poses the joint.
  static_cast<void>(skeleton_->StandardNames().at(ids[2]));

  const Eigen::Vector3d upper_bone = Point(k, keypoints[1]) - Point(k, keypoints[0]);
  const Eigen::Vector3d lower_bone = Point(k, keypoints[2]) - Point(k, keypoints[1]);
  // An arm that cannot be aimed keeps its rotations and its twist.
  if (upper_bone.norm() < kMinAimLength || lower_bone.norm() < kMinAimLength) return;
  const Eigen::Vector3d a1 = upper_bone.normalized();
  const Eigen::Vector3d a2 = lower_bone.normalized();
  const double sigma = side == 0 ? 1.0 : -1.0;

  const Eigen::Quaterniond parent = ParentRotation(pose, upper);
  const Eigen::Vector3d d = NormalisedOrZero(parent.conjugate() * a1);
  const Eigen::Vector3d v = RestAimDirection(upper);
  const Eigen::Quaterniond swing = ShortestArc(v, d);
  // Normal of the elbow plane, its length the sine of the bend; sigma flips it on the right so
  // both sides mirror. A nearly straight arm defines no plane, so the twist keeps its last value.
  const Eigen::Vector3d n = sigma * a1.cross(a2);
  if (!state.initialised) {
    state.twist = 0.0;
    state.initialised = true;
  }
  if (n.norm() > 0.001) {
    Eigen::Vector3d n_local = parent.conjugate() * n;
    n_local -= n_local.dot(d) * d;
    const Eigen::Vector3d z = swing * Eigen::Vector3d::UnitZ();
    const double target = SignedAngleAbout(z, n_local, d);
    // Picks the equivalent angle nearest the current twist. From -3.0 with a target of 3.1 it
    // gives about -3.18, a small step instead of almost a full turn.
    const double unwrapped = target + 2.0 * kPi * std::round((state.twist - target) / (2.0 * kPi));
    const double bend = std::acos(std::clamp(a1.dot(a2), -1.0, 1.0));
    double weight = 1.0;
    for (const std::size_t slot : keypoints) weight = std::min(weight, k.weights[slot]);
    // Trust grows from zero at 30 degrees of bend to full at 60, scaled by the weakest of the
    // three confidences: 45 degrees at confidence 1 gives 0.35.
    const double gain =
        std::clamp((bend - kPi / 6.0) / (kPi / 6.0), 0.0, 1.0) * kTwistGain * weight;
    const double low = side == 0 ? -kPi : -kTwistLimit;
    const double high = side == 0 ? kTwistLimit : kPi;
    state.twist = std::clamp(state.twist + gain * (unwrapped - state.twist), low, high);
  }
  // The twist is applied first and about v itself, so it cannot move the bone off the direction
  // the swing aims at.
  SetJoint(pose, upper, swing * RotationAbout(v, state.twist));
  // Must follow the upper arm's SetJoint, since the parent rotation read here has to include the
  // new swing and twist.
  const Eigen::Vector3d f = NormalisedOrZero(ParentRotation(pose, lower).conjugate() * a2);
  SetJoint(pose, lower, FrameRotation(f, Eigen::Vector3d::UnitZ(), 1));
}

}  // namespace quorvel
