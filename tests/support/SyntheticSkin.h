// A skinned mesh over a skeleton's rest pose, with known truth, and the linear blend skinning
// that deforms it by a pose: the reference the rig mapping's rebinding and the renderer's
// skinning are checked against.
#pragma once

#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::testing {

// For every joint that `skinned` accepts (all when empty), `per_joint` vertices within 3 cm of
// the joint's rest position, each weighted (seeded, weights summing to 1) to one to four of
// the joint, its parent, its grandparent and its first child, as far as `skinned` accepts
// them. Consecutive vertices form triangles; the inverse bind matrices are the skeleton's.
SkinMesh SyntheticSkin(const Skeleton& skeleton,
                       std::uint32_t seed,
                       const std::function<bool(int)>& skinned = {},
                       int per_joint = 3);

// The inverses of the global rest transforms of a skeleton's joints, in joint order.
std::vector<Eigen::Matrix4d> InverseBindMatrices(const Skeleton& skeleton);

// Linear blend skinning: each vertex moved by the weighted sum of its joints' global pose
// transforms times their inverse bind matrices. Weights are used as stored.
std::vector<Eigen::Vector3d> DeformSkin(const SkinMesh& mesh, SkeletonPose& pose);

}  // namespace quorvel::testing
