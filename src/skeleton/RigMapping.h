// A character rig mapped onto the standard skeleton: the same character re-expressed in the
// canonical joint names the solvers, retargeting and playback work on. Rig joints between two
// mapped joints are folded into the joint below them; head-top, toe and finger tips that the
// rig lacks are synthesized. Poses convert each way and the rig's skin mesh rebinds to the
// standard skeleton through it.
//
// When the joint map does not fit the rig the mapping is the identity (the standard skeleton
// is the rig itself) and `note` says why; callers decide whether that is an error.
//
// Thread safety: built once on one thread, then only read; the conversions are const and may
// run on any number of threads at once on a shared mapping.
#pragma once

#include "skeleton/JointMatching.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

class RigMapping {
 public:
  // Rig pose -> standard pose (imported clips). Folded joints' motion is composed into the
  // joint below them; synthesized tips keep their rest transforms. The result poses this
  // mapping's `standard`, so the mapping must outlive it. Throws std::invalid_argument when
  // the pose does not have the rig's joint count.
  SkeletonPose FromRigPose(const SkeletonPose& rig_pose) const;

  // Standard pose -> rig pose (driving the character's own rig, FBX export). Folded joints and
  // rig joints without a standard joint stay at rest. For rig poses whose folded joints are at
  // rest this undoes FromRigPose. The result poses this mapping's `rig`. Throws
  // std::invalid_argument when the pose does not have the standard joint count.
  SkeletonPose ToRigPose(const SkeletonPose& standard_pose) const;

  // The rig's skin mesh (joint indices of `rig`) rebound to `standard`: each influence moves to
  // the nearest rig joint at or above it that has a standard joint (the standard root when
  // none has), influences that meet merge, and the inverse bind matrices become the standard
  // skeleton's. The identity mapping returns a plain copy. Otherwise throws
  // std::invalid_argument for a joint index outside the rig.
  SkinMesh BindMesh(const SkinMesh& mesh) const;

  // Copy of the character rig's skeleton.
  Skeleton rig;
  // The standard skeleton as the rig plays it.
  Skeleton standard;
  // Per standard joint: the rig joint it stands for; -1 for a synthesized tip.
  std::vector<std::int32_t> standard_to_rig;
  // Per standard joint: the rig joints folded into it, topmost first, down to the direct
  // parent of its rig joint.
  std::vector<std::vector<std::int32_t>> chains;
  // Per rig joint: its standard joint; -1 for a folded joint or one outside the hips' subtree.
  std::vector<std::int32_t> rig_to_standard;
  // The resolved joint map the mapping was built from.
  ResolvedJointMap joint_map;
  // Canonical names no rig joint plays and that were not synthesized, in canonical order.
  std::vector<std::string> missing_joints;
  // Canonical tip names that were synthesized, without prefix, in canonical order.
  std::vector<std::string> added_end_joints;
  // Why the mapping fell back to the identity; empty otherwise.
  std::string note;
  // The standard skeleton is the rig: same joints, order and names, nothing folded or added.
  bool identity = false;
};

// Maps `rig` onto the standard skeleton by `joint_map` (canonical name -> rig joint name).
// `mesh` (may be null; positions in the rig's rest space, joint indices of the rig) sizes the
// synthesized tips. Problems of the joint map give the identity mapping with a note; the only
// exception is the skeleton's "Joint already exists: " when two renamed extra joints meet.
RigMapping BuildRigMapping(const Skeleton& rig,
                           const ResolvedJointMap& joint_map,
                           const SkinMesh* mesh);

}  // namespace quorvel
