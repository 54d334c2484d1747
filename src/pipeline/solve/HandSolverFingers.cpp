// The finger and thumb step of the hand solver: each finger's bend at its three joints and its
// spread at the knuckle, measured in the frame of the palm normal and the hand's forward
// direction, and the thumb's one bend, each rebuilt from the rig's rest bone directions.
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/RotationHelpers.h"

#include <algorithm>
#include <cmath>

namespace velkorn {
namespace {

using quorvel::Keypoint3D;
using quorvel::NormalisedOrZero;
using quorvel::QuaternionFromRotationBlock;
using quorvel::ShortestArc;
using quorvel::SkeletonPose;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMinKnuckleBend = -0.08726646259971647;  // -5 degrees
constexpr double kSpreadMargin = 0.13962634015954636;     // 8 degrees
constexpr double kMaxMiddleBend = 1.9198621771937625;     // 110 degrees
constexpr double kMaxEndBend = 1.3962634015954636;        // 80 degrees
constexpr double kEndBendSlack = 0.4363323129985824;      // 25 degrees

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

Eigen::Vector3d RestOffsetOf(const Skeleton& skeleton, std::int32_t joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest.block<3, 1>(0, 3);
}

}  // namespace

FingerJoints FindFingerJoints(const Skeleton& skeleton,
                              const std::string& wrist,
                              const std::string& finger) {
  FingerJoints joints;
  for (int k = 0; k < 4; ++k) {
    joints.names[static_cast<std::size_t>(k)] = wrist + finger + std::to_string(k + 1);
    if (!skeleton.HasJoint(joints.names[static_cast<std::size_t>(k)])) return joints;
  }
  joints.found = true;
  return joints;
}

Eigen::Vector3d HandForwardDirection(const Skeleton& skeleton,
                                     SkeletonPose& pose,
                                     const std::string& wrist) {
  const std::string middle = wrist + "Middle1";
  const std::string ring = wrist + "Ring1";
  if (!skeleton.HasJoint(middle) || !skeleton.HasJoint(ring)) return Eigen::Vector3d::Zero();
  const Eigen::Vector3d v = NormalisedOrZero(RestOffsetOf(skeleton, skeleton.JointIndex(middle))) +
                            NormalisedOrZero(RestOffsetOf(skeleton, skeleton.JointIndex(ring)));
  if (v.norm() < 1e-9) return Eigen::Vector3d::Zero();
  return pose.GlobalRotation(skeleton.JointIndex(wrist)) * v.normalized();
}

void HandSolver::SolveFingers(SkeletonPose& pose,
                              const HandKeypoints& k,
                              int side,
                              const Eigen::Vector3d& normal) {
  const std::string& wrist = wrist_names_[Side(side)];
  const Eigen::Vector3d forward = HandForwardDirection(*skeleton_, pose, wrist);
  SolveThumb(pose, k, side);
  SolveFinger(pose, k, wrist, "Index", 5, normal, forward);
  SolveFinger(pose, k, wrist, "Middle", 9, normal, forward);
  SolveFinger(pose, k, wrist, "Ring", 13, normal, forward);
  SolveFinger(pose, k, wrist, "Pinky", 17, normal, forward);
}

void HandSolver::SolveThumb(SkeletonPose& pose, const HandKeypoints& k, int side) {
  const ThumbChain& chain = thumb_chains_[Side(side)];
  if (!chain.valid) return;
  const std::int32_t wrist = skeleton_->JointIndex(wrist_names_[Side(side)]);
  const auto rotations = chain.Solve(k, pose.GlobalRotation(wrist));
  if (!rotations) return;
  for (std::size_t i = 0; i < 3; ++i) SetJoint(pose, chain.joints[i], (*rotations)[i]);
}

void HandSolver::SolveFinger(SkeletonPose& pose,
                             const HandKeypoints& k,
                             const std::string& wrist,
                             const std::string& finger,
                             std::size_t first,
                             const Eigen::Vector3d& normal,
                             const Eigen::Vector3d& forward) {
  const FingerJoints names = FindFingerJoints(*skeleton_, wrist, finger);
  if (!names.found) return;
  std::array<std::int32_t, 4> joints{};
  for (std::size_t i = 0; i < 4; ++i) joints[i] = skeleton_->JointIndex(names.names[i]);

  if (!k[first].valid || !k[first + 1].valid) return;
  const Eigen::Vector3d o_raw = At(k[first + 1]) - At(k[first]);
  if (o_raw.norm() < 1e-9) return;
  const Eigen::Vector3d o = o_raw.normalized();
  std::size_t count = 1;
  Eigen::Vector3d s2 = Eigen::Vector3d::Zero();
  Eigen::Vector3d s3 = Eigen::Vector3d::Zero();
  if (k[first + 2].valid && (At(k[first + 2]) - At(k[first + 1])).norm() >= 1e-9) {
    s2 = (At(k[first + 2]) - At(k[first + 1])).normalized();
    count = 2;
    if (k[first + 3].valid && (At(k[first + 3]) - At(k[first + 2])).norm() >= 1e-9) {
      s3 = (At(k[first + 3]) - At(k[first + 2])).normalized();
      count = 3;
    }
  }
  const std::int32_t parent = skeleton_->JointAt(static_cast<std::size_t>(joints[0])).parent;
  if (parent < 0) return;
  const Eigen::Quaterniond p = pose.GlobalRotation(parent);

  Eigen::Vector3d d = forward;
  if (d.norm() <= 1e-9) {
    // Without the middle and ring knuckles the finger's own first bone at rest is forward.
    const Eigen::Quaterniond rest_local = QuaternionFromRotationBlock(
        skeleton_->JointAt(static_cast<std::size_t>(joints[0])).rest.block<3, 3>(0, 0));
    d = NormalisedOrZero(p * (rest_local * RestOffsetOf(*skeleton_, joints[1])));
  }
  const Eigen::Vector3d n = normal - normal.dot(d) * d;
  if (n.norm() < 1e-6) return;
  const Eigen::Vector3d up = n.normalized();
  const Eigen::Vector3d lateral = NormalisedOrZero(d.cross(up));

  std::array<double, 3> bends{};
  bends[0] = std::clamp(
      std::atan2(up.dot(o), std::hypot(d.dot(o), lateral.dot(o))), kMinKnuckleBend, kHalfPi);
  // The spread may reach from forward to the knuckle's rest direction, widened by 8 degrees,
  // and fades as the knuckle bends to 90 degrees.
  const Eigen::Vector3d m = NormalisedOrZero(p * RestOffsetOf(*skeleton_, joints[0]));
  const double alpha = std::atan2(m.dot(lateral), m.dot(d));
  const double beta = std::atan2(lateral.dot(o), d.dot(o));
  const double spread =
      (1.0 - std::clamp(bends[0] / kHalfPi, 0.0, 1.0)) *
      std::clamp(beta, std::min(alpha, 0.0) - kSpreadMargin, std::max(alpha, 0.0) + kSpreadMargin);
  if (count >= 2) {
    bends[1] = std::clamp(std::acos(std::clamp(o.dot(s2), -1.0, 1.0)), 0.0, kMaxMiddleBend);
  }
  if (count == 3) {
    const double end = std::clamp(std::acos(std::clamp(s2.dot(s3), -1.0, 1.0)), 0.0, kMaxEndBend);
    bends[2] = std::clamp(end,
                          std::max(0.66 * bends[1] - kEndBendSlack, 0.0),
                          std::min(0.66 * bends[1] + kEndBendSlack, kMaxEndBend));
  }
  const Eigen::Vector3d in_plane = std::cos(spread) * d + std::sin(spread) * lateral;
  double c = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    c += bends[i];
    AimJoint(pose, joints[i], joints[i + 1], std::cos(c) * in_plane + std::sin(c) * up);
  }
}

void HandSolver::AimJoint(SkeletonPose& pose,
                          std::int32_t joint,
                          std::int32_t child,
                          const Eigen::Vector3d& direction) {
  if (skeleton_->JointAt(static_cast<std::size_t>(joint)).parent < 0) return;
  const Eigen::Vector3d t = RestOffset(child);
  if (t.norm() < 1e-9) return;
  const SkeletonJoint& aimed = skeleton_->JointAt(static_cast<std::size_t>(joint));
  const Eigen::Quaterniond p = pose.GlobalRotation(aimed.parent);
  // The bone swings from its rest direction and keeps the rest roll about itself: keypoints
  // give a finger bone's direction, never its roll, and a finger does not twist about its own
  // bone. A minimal arc from the bare offset would instead carry whatever roll the rest
  // rotation (and the wrist's change of axes) leaves out, which reads as a twist of up to half
  // a turn from rest.
  const Eigen::Quaterniond rest = QuaternionFromRotationBlock(aimed.rest.block<3, 3>(0, 0));
  SetJoint(pose,
           joint,
           ShortestArc(rest * t.normalized(), NormalisedOrZero(p.conjugate() * direction)) * rest);
}

}  // namespace velkorn
