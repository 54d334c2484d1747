// The thumb of one hand as the hand solver bends it: one bend vector measured from the thumb's
// keypoints (its axis the normal of the plane through the thumb's base and its middle bone,
// its length half the opening beyond the rest angle) turns the three thumb bones by one, two
// and three times its angle about the same world axis, from their rest directions under the
// current wrist. Directions are in the wrist's frame, so the chain does not depend on a pose.
//
// Thread safety: plain data and pure functions.
#pragma once

#include "pipeline/records/Keypoints.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velkorn {

struct ThumbChain {
  bool valid = false;
  std::array<std::int32_t, 3> joints = {-1, -1, -1};  // Thumb1, Thumb2, Thumb3
  // Bones Thumb1-2, Thumb2-3 and Thumb3-4 at rest, in the wrist's frame.
  std::array<Eigen::Vector3d, 3> rest_bones = {
      Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  // The normalised rest offset of Thumb2 in Thumb1's frame, Thumb3 in Thumb2's, Thumb4 in
  // Thumb3's.
  std::array<Eigen::Vector3d, 3> rest_child_offsets = {
      Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
  // The rest local rotations of Thumb1 to Thumb3: each bone swings from its rest direction
  // and keeps its rest roll.
  std::array<Eigen::Quaterniond, 3> rest_rotations = {Eigen::Quaterniond::Identity(),
                                                      Eigen::Quaterniond::Identity(),
                                                      Eigen::Quaterniond::Identity()};
  // Radians between the wrist-to-Thumb1 direction and the rest bone Thumb2-3.
  double rest_angle = 0.0;

  // From keypoints 0 (wrist) to 3: the bend vector, the zero vector when the thumb lies along
  // the wrist-to-base line, no value when the keypoints do not give one. The measured bone is
  // 2-3, or 1-2 when keypoint 3 is missing.
  std::optional<Eigen::Vector3d> BendVector(const quorvel::Keypoint3D& k0,
                                            const quorvel::Keypoint3D& k1,
                                            const quorvel::Keypoint3D& k2,
                                            const quorvel::Keypoint3D& k3) const;
  // Local rotations of Thumb1 to Thumb3 for a bend vector under the wrist's global rotation.
  std::array<Eigen::Quaterniond, 3> JointRotations(const Eigen::Vector3d& bend,
                                                   const Eigen::Quaterniond& wrist_global) const;
  // Both joined; no value when there is no bend vector.
  std::optional<std::array<Eigen::Quaterniond, 3>> Solve(
      const std::array<quorvel::Keypoint3D, quorvel::kHandKeypointCount>& keypoints,
      const Eigen::Quaterniond& wrist_global) const;
};

// The thumb below the wrist named `wrist` (joints wrist + "Thumb1" to "Thumb4"); invalid when a
// joint is missing or a bone or the wrist-to-Thumb1 offset is shorter than 1e-9.
ThumbChain BuildThumbChain(const Skeleton& skeleton, const std::string& wrist);

}  // namespace velkorn

namespace quorvel {
using velkorn::BuildThumbChain;
using velkorn::ThumbChain;
}  // namespace quorvel
