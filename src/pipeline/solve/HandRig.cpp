/*
 * Derives a hand's palm frame, finger chains and thumb geometry from the skeleton's rest pose.
 * BuildHandRig first checks that every finger joint exists, then builds the palm axes, which the
 * finger angles and the thumb's axis are measured against. `valid` is set only at the very end, so
 * an early return hands back a partly filled rig.
 */
#include "pipeline/solve/HandRig.h"

#include "skeleton/SkeletonPose.h"

#include <Eigen/Geometry>

#include <cmath>

namespace quorvel {
namespace {

constexpr double kMinLength = 1e-9;
constexpr const char* kFingerWords[] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};

Eigen::Vector3d RestTranslation(const Skeleton& skeleton, const std::string& name) {
  return skeleton.FindJoint(name).rest.topRightCorner<3, 1>();
}

// Divides by the length when the squared length is above 0, else leaves the vector.
Eigen::Vector3d Normalised(const Eigen::Vector3d& v) {
  const double squared = v.squaredNorm();
  return squared > 0.0 ? Eigen::Vector3d(v / std::sqrt(squared)) : v;
}

}  // namespace

// Four joints make three bones: bone k is the rest offset of joint k + 1, so the fourth joint
// serves only as the end of the last bone. On false, the chain is partly filled.
bool BuildFingerChain(const Skeleton& skeleton, const std::string& prefix, FingerChain& chain) {
  for (int k = 0; k < 4; ++k) {
    chain.offsets[k] = RestTranslation(skeleton, prefix + std::to_string(k + 1));
  }
  for (int k = 0; k < 3; ++k) {
    chain.joints[k] = skeleton.JointIndex(prefix + std::to_string(k + 1));
    chain.rests[k] = QuaternionFromRotationBlock(
        skeleton.JointAt(static_cast<std::size_t>(chain.joints[k])).rest.topLeftCorner<3, 3>());
    const double length = chain.offsets[k + 1].norm();
    if (length < kMinLength) return false;
    chain.bone_dirs[k] = chain.offsets[k + 1] / length;
  }
  return true;
}

HandRig BuildHandRig(const Skeleton& skeleton, std::uint8_t side) {
  HandRig rig;
  // Entry 9 names the left hand and 13 the right.
  const std::string hand = skeleton.StandardNames().at(9 + 4 * side);
  for (const char* word : kFingerWords) {
    for (int k = 1; k <= 4; ++k) {
      if (!skeleton.HasJoint(hand + word + std::to_string(k))) return rig;
    }
  }

  const Eigen::Vector3d m = RestTranslation(skeleton, hand + "Middle1");
  const Eigen::Vector3d r = RestTranslation(skeleton, hand + "Ring1");
  const Eigen::Vector3d i = RestTranslation(skeleton, hand + "Index1");
  const Eigen::Vector3d p = RestTranslation(skeleton, hand + "Pinky1");
  rig.forward = Normalised(Normalised(m) + Normalised(r));

  // The cross product turns the other way on the mirrored hand; the sign keeps the normal
  // pointing out of the palm on both.
  const double sign = side == 0 ? -1.0 : 1.0;
  Eigen::Vector3d n = sign * m.cross(p - i);
  // Removes the part along `forward` so that the palm axes are perpendicular: with forward (0, 1,
  // 0), a normal of (0.1, 0.2, 1) becomes (0.1, 0, 1). Nothing usable is left when the knuckle
  // line runs parallel to the middle knuckle's offset.
  n -= n.dot(rig.forward) * rig.forward;
  if (n.norm() < kMinLength) return rig;
  rig.palm_normal = n.normalized();
  rig.lateral = Normalised(rig.forward.cross(rig.palm_normal));

  const double middle_angle = std::atan2(rig.lateral.dot(m), rig.forward.dot(m));
  for (int f = 0; f < 4; ++f) {
    FingerChain& chain = rig.fingers[f];
    // The word list starts with the thumb, hence f + 1: finger 0 is the index.
    if (!BuildFingerChain(skeleton, hand + kFingerWords[f + 1], chain)) return rig;
    const Eigen::Vector3d& knuckle = chain.offsets[0];
    chain.base_angle = std::atan2(rig.lateral.dot(knuckle), rig.forward.dot(knuckle));
    // The middle finger compares equal to its own angle and so gets +1.
    chain.spread_sign = chain.base_angle >= middle_angle ? 1.0 : -1.0;
  }

  if (!BuildFingerChain(skeleton, hand + "Thumb", rig.thumb)) return rig;
  const Eigen::Matrix3d thumb1_rest =
      skeleton.FindJoint(hand + "Thumb1").rest.topLeftCorner<3, 3>();
  // The second thumb offset is in Thumb1's frame; the rest rotation brings it into the hand's
  // frame, where the palm normal lies.
  rig.thumb_dir = Normalised(thumb1_rest * rig.thumb.offsets[1]);

  const Eigen::Vector3d c = rig.thumb_dir.cross(rig.palm_normal);
  if (c.norm() < kMinLength) return rig;
  rig.thumb_axis = c.normalized();
  // Keeps the palm normal when `c` points from the middle knuckle towards the thumb's base, and
  // flips it otherwise. `thumb_axis` is not flipped with it.
  rig.thumb_normal = c.dot(rig.thumb.offsets[0] - m) >= 0.0 ? rig.palm_normal : -rig.palm_normal;
  // A first index bone of 0.04 m gives a reach of 0.012 m.
  rig.thumb_reach = 0.3 * rig.fingers[0].offsets[1].norm();

  rig.joints.clear();
  // The list runs from thumb to pinky, each chain from its base outwards.
  for (const FingerChain* chain :
       {&rig.thumb, &rig.fingers[0], &rig.fingers[1], &rig.fingers[2], &rig.fingers[3]}) {
    rig.joints.insert(rig.joints.end(), chain->joints.begin(), chain->joints.end());
  }
  rig.valid = true;
  return rig;
}

}  // namespace quorvel
