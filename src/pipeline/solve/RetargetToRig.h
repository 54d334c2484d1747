// Carries an actor's performance onto a character rig: per frame the rig's root position and
// the local rotation of every rig joint. Joints matched by name (across the two name prefixes)
// take their counterpart's world-space change from its rest pose, the root position is mapped
// through both skeletons' Hips parents, and joints without a counterpart keep their rest
// orientation under their parent. The character solve runs it first.
//
// Thread safety: pure functions; safe from any thread.
#pragma once

#include "skeleton/ActorPerformance.h"
#include "skeleton/Skeleton.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <vector>

namespace quorvel {

// A per-frame motion of one skeleton: the Hips position in its parent's space and one local
// rotation per joint in joint order.
struct RigMotion {
  std::vector<Eigen::Vector3d> root;
  std::vector<std::vector<Eigen::Quaterniond>> rotations;
};

// Per rig joint the index of its counterpart in the performance's skeleton, or -1: the rig
// joint's name without the rig's prefix, behind the performance's prefix (each prefix is the
// name of its Hips joint without "Hips"). Throws FindJoint's "joint not found: ...Hips".
std::vector<std::int32_t> RetargetJointMap(const Skeleton& performance_skeleton,
                                           const Skeleton& rig);

// The performance on the rig. A rig whose RigSignature is the performance's base signature
// gets the performance's roots and rotations unchanged. Otherwise a mapped joint j with
// counterpart a gets the world rotation G = Gperf(f, a) * conj(Gperf,rest(a)) * C_j *
// Grig,rest(j), where C_j turns the rig joint's rest bone (towards its first child that has a
// counterpart) onto its counterpart's, so that rest poses that differ (an A-pose rig under a
// T-pose actor) do not carry their difference into every frame; C_j is the identity for the
// Hips and for joints without such a child. Throws FindJoint's error for a skeleton without
// Hips. The performance's per-frame lists must hold one entry per frame.
RigMotion RetargetToRig(const ActorPerformance& performance, const Skeleton& rig);

}  // namespace quorvel
