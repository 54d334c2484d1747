/*
 * Derives the thumb's rest geometry from the skeleton, then bends it to match measured keypoints.
 * BuildThumbChain fills the data that the other methods only read. Solve passes the bend vector
 * from BendVector, a world-space axis scaled by an angle, to JointRotations, which returns
 * parent-relative rotations.
 */
#include "pipeline/solve/ThumbChain.h"

#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/SkeletonPose.h"

#include <algorithm>
#include <cmath>

namespace velkorn {
namespace {

using quorvel::Keypoint3D;
using quorvel::NormalisedOrZero;
using quorvel::QuaternionFromRotationBlock;
using quorvel::RotationAbout;
using quorvel::ShortestArc;

constexpr double kMaxBend = 1.4835298641951802;  // 85 degrees

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

}  // namespace

// `valid` is set only after the last check, so an early return can leave the arrays partly filled;
// use them only when it is true.
ThumbChain BuildThumbChain(const Skeleton& skeleton, const std::string& wrist) {
  ThumbChain chain;
  std::array<std::int32_t, 4> joints{};
  for (int k = 0; k < 4; ++k) {
    const std::string name = wrist + "Thumb" + std::to_string(k + 1);
    if (!skeleton.HasJoint(name)) return chain;
    joints[static_cast<std::size_t>(k)] = skeleton.JointIndex(name);
  }
  const auto rest = [&](std::int32_t j) -> const Eigen::Matrix4d& {
    return skeleton.JointAt(static_cast<std::size_t>(j)).rest;
  };
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  for (std::size_t j = 0; j < 3; ++j) {
    chain.joints[j] = joints[j];
    chain.rest_rotations[j] = QuaternionFromRotationBlock(rest(joints[j]).block<3, 3>(0, 0));
    // q takes joint j's frame to the wrist's, so it must include this joint's rest rotation before
    // it turns the child offset.
    q = q * chain.rest_rotations[j];
    const Eigen::Vector3d u = rest(joints[j + 1]).block<3, 1>(0, 3);
    if (u.norm() < 1e-9) return chain;
    chain.rest_child_offsets[j] = u.normalized();
    chain.rest_bones[j] = NormalisedOrZero(q * chain.rest_child_offsets[j]);
  }
  const Eigen::Vector3d t = rest(joints[0]).block<3, 1>(0, 3);
  if (t.norm() < 1e-9) return chain;
  chain.rest_angle = std::acos(std::clamp(chain.rest_bones[1].dot(t.normalized()), -1.0, 1.0));
  chain.valid = true;
  return chain;
}

std::optional<Eigen::Vector3d> ThumbChain::BendVector(const Keypoint3D& k0,
                                                      const Keypoint3D& k1,
                                                      const Keypoint3D& k2,
                                                      const Keypoint3D& k3) const {
  if (!k0.valid || !k1.valid) return std::nullopt;
  Eigen::Vector3d g;
  if (k2.valid && k3.valid) {
    g = At(k3) - At(k2);
  } else if (k2.valid) {
    g = At(k2) - At(k1);
  } else {
    return std::nullopt;
  }
  const Eigen::Vector3d d = At(k1) - At(k0);
  if (d.norm() < 1e-9 || g.norm() < 1e-9) return std::nullopt;
  const Eigen::Vector3d dn = d.normalized();
  const Eigen::Vector3d gn = g.normalized();
  const Eigen::Vector3d axis = dn.cross(gn);
  // Parallel or opposite directions span no plane and give no axis; this counts as a bend of zero,
  // not as a missing measurement.
  if (axis.norm() < 1e-9) return Eigen::Vector3d::Zero();
  const double opening = std::acos(std::clamp(dn.dot(gn), -1.0, 1.0));
  // JointRotations turns the second bone by twice this angle, hence the half. With a rest angle of
  // 20 degrees and an opening of 60, the result is 20 and the bones turn 20, 40 and 60. An opening
  // below the rest angle gives zero.
  const double angle = std::clamp((opening - rest_angle) * 0.5, 0.0, kMaxBend);
  return NormalisedOrZero(axis) * angle;
}

std::array<Eigen::Quaterniond, 3> ThumbChain::JointRotations(
    const Eigen::Vector3d& bend, const Eigen::Quaterniond& wrist_global) const {
  const double h = bend.norm();
  // A zero bend has no axis; any unit vector serves, because every turn is then zero.
  const Eigen::Vector3d axis = h > 1e-9 ? Eigen::Vector3d(bend / h) : Eigen::Vector3d::UnitZ();
  std::array<Eigen::Quaterniond, 3> result;
  Eigen::Quaterniond g = wrist_global;
  for (std::size_t i = 0; i < 3; ++i) {
    const Eigen::Vector3d target =
        RotationAbout(axis, static_cast<double>(i + 1) * h) * (wrist_global * rest_bones[i]);
    // A swing from the bone's rest direction in its parent, so the bone keeps its rest roll
    // (a thumb bone does not twist about itself).
    const Eigen::Quaterniond& rest = rest_rotations[i];
    // The target is a world direction but the swing acts in the parent's frame, so g's conjugate
    // brings it there, which requires `wrist_global` to be a unit quaternion. g then takes in each
    // result, as this joint is the next one's parent.
    result[i] =
        (ShortestArc(rest * rest_child_offsets[i], NormalisedOrZero(g.conjugate() * target)) * rest)
            .normalized();
    g = g * result[i];
  }
  return result;
}

std::optional<std::array<Eigen::Quaterniond, 3>> ThumbChain::Solve(
    const std::array<Keypoint3D, quorvel::kHandKeypointCount>& keypoints,
    const Eigen::Quaterniond& wrist_global) const {
  const auto bend = BendVector(keypoints[0], keypoints[1], keypoints[2], keypoints[3]);
  if (!bend) return std::nullopt;
  return JointRotations(*bend, wrist_global);
}

}  // namespace velkorn
