/*
 * Builds a standard skeleton from a rig and a joint map, and converts poses and skin meshes
 * between the two. BuildRigMapping first checks the joint map, then decides which rig joints to
 * keep, folds the joints between them into their descendants and adds the tips the rig lacks. A
 * joint map that fails a check yields the rig itself as the standard skeleton, with a note saying
 * why. FromRigPose, ToRigPose and BindMesh then work from the index tables and folded chains
 * recorded during the build, so those must stay in step with the standard skeleton's joints.
 */
#include "skeleton/RigMapping.h"

#include "skeleton/CanonicalJoints.h"
#include "skeleton/RigCheck.h"
#include "skeleton/RigidTransform.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace quorvel {
namespace {

using Index = std::int32_t;

constexpr char kHips[] = "Hips";
// Tips shorter than this (metres) are not synthesized.
constexpr double kMinTipLength_m = 0.0001;
// A mesh reach shorter than this share of the estimated length is not trusted.
constexpr double kMinMeshReachShare = 0.2;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

Index ParentOf(const Skeleton& skeleton, Index joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).parent;
}

const Eigen::Matrix4d& RestOf(const Skeleton& skeleton, Index joint) {
  return skeleton.JointAt(static_cast<std::size_t>(joint)).rest;
}

// The affine transform of a local rotation and translation.
Eigen::Matrix4d Transform(const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
  m.topRightCorner<3, 1>() = translation;
  return m;
}

Eigen::Matrix4d PoseTransform(const SkeletonPose& pose, Index joint) {
  return Transform(pose.LocalRotation(joint), pose.LocalTranslation(joint));
}

// Only the rotation block and the translation column are handed to the pose; the bottom row is
// ignored.
void SetLocalFromTransform(SkeletonPose& pose, Index joint, const Eigen::Matrix4d& m) {
  pose.SetLocal(
      joint, QuaternionFromRotationBlock(m.topLeftCorner<3, 3>()), m.topRightCorner<3, 1>());
}

// The conversions index a pose with joint numbers from the mapping's tables, so the counts must
// agree. Only the counts are compared: a pose of another skeleton with as many joints passes.
void CheckPoseSize(const SkeletonPose& pose, const Skeleton& skeleton, const char* which) {
  if (pose.JointCount() != skeleton.JointCount()) {
    throw std::invalid_argument(std::string("pose has ") + std::to_string(pose.JointCount()) +
                                " joints; the " + which + " skeleton has " +
                                std::to_string(skeleton.JointCount()));
  }
}

// The joint of a vertex's strongest influence: the first filled slot with a weight above 0,
// replaced by a later filled slot only with a strictly greater weight. -1 when none counts.
Index DominantJoint(const SkinVertex& vertex) {
  Index joint = -1;
  float weight = 0.0f;
  for (std::size_t k = 0; k < vertex.joints.size(); ++k) {
    if (vertex.joints[k] >= 0 && vertex.weights[k] > weight) {
      joint = vertex.joints[k];
      weight = vertex.weights[k];
    }
  }
  return joint;
}

// The identity mapping that explains itself: the standard skeleton is the rig.
void FallBack(RigMapping& mapping, std::string note) {
  // Needs mapping.rig to be set already. The joint map is left as it was given, because InspectRig
  // later looks in it for "Hips".
  const Skeleton& rig = mapping.rig;
  const auto n = static_cast<Index>(rig.JointCount());
  mapping.note = std::move(note);
  mapping.standard = rig;
  // A rig without a joint name ending in "Hips" offers no prefix, so no standard names are set for
  // it here.
  if (const std::optional<std::string> prefix = FindJointPrefix(rig)) {
    mapping.standard.SetStandardJointNames(BuildStandardJointNames(*prefix));
  }
  mapping.identity = true;
  mapping.standard_to_rig.resize(static_cast<std::size_t>(n));
  mapping.rig_to_standard.resize(static_cast<std::size_t>(n));
  for (Index i = 0; i < n; ++i) {
    mapping.standard_to_rig[static_cast<std::size_t>(i)] = i;
    mapping.rig_to_standard[static_cast<std::size_t>(i)] = i;
  }
  // Empty chains make both pose conversions plain copies, joint by joint.
  mapping.chains.assign(static_cast<std::size_t>(n), {});
  mapping.missing_joints.clear();
  mapping.added_end_joints.clear();
}

struct PlannedTip {
  std::string name;                                  // canonical
  Index parent = -1;                                 // standard index
  Eigen::Vector3d offset = Eigen::Vector3d::Zero();  // standard skeleton space
};

// Length factor of a synthesized tip over its parent bone.
double TipFactor(const std::string& name) {
  // With a bone of 0.10 m before it, HeadTop_End is estimated at 0.18 m and a toe end at 0.07 m.
  // Other tips, such as those of fingers, get 0.095 m.
  if (name == "HeadTop_End") return 1.8;
  if (EndsWith(name, "Toe_End")) return 0.7;
  return 0.95;
}

}  // namespace

// Reports a joint map that does not fit through FallBack and its note instead of throwing. The
// stages depend on each other: the checks guarantee a mapped Hips and a consistent hierarchy, the
// kept joints are then added parents first, and the tips come last because they are measured on
// the finished joints.
RigMapping BuildRigMapping(const Skeleton& rig,
                           const ResolvedJointMap& joint_map,
                           const SkinMesh* mesh) {
  RigMapping mapping;
  mapping.rig = rig;
  mapping.joint_map = joint_map;
  const auto n = static_cast<Index>(rig.JointCount());
  const auto un = static_cast<std::size_t>(n);

  // Which canonical joint each rig joint plays, and back.
  std::vector<std::string> plays(un);
  std::unordered_map<std::string, Index> rig_of;
  for (const auto& [canonical, rig_name] : joint_map) {
    // Entries whose name is not a canonical joint are skipped. Hips is let through by name because
    // the lookup returns a joint's canonical parent, and the root has none.
    if (FindCanonicalJoint(canonical).empty() && canonical != kHips) continue;
    if (!rig.HasJoint(rig_name)) {
      FallBack(mapping, canonical + ": the rig has no joint " + rig_name);
      return mapping;
    }
    const Index j = rig.JointIndex(rig_name);
    std::string& played = plays[static_cast<std::size_t>(j)];
    // One rig joint can play only one part, since it becomes a single standard joint with a single
    // name.
    if (!played.empty()) {
      FallBack(mapping, rig_name + " plays both " + played + " and " + canonical);
      return mapping;
    }
    played = canonical;
    rig_of[canonical] = j;
  }
  const auto mapped = [&](const std::string& canonical) { return rig_of.count(canonical) > 0; };
  if (!mapped(kHips)) {
    FallBack(mapping, "no joint plays Hips");
    return mapping;
  }
  const Index h = rig_of.at(kHips);

  // Every mapped joint must lie strictly below the joint of its nearest mapped canonical
  // ancestor, so that the standard hierarchy can be read off the rig's.
  for (const std::string& q : CanonicalJointTable()) {
    if (q == kHips || !mapped(q)) continue;
    // Climbs past canonical joints the rig does not map: if the forearm is unmapped, the hand is
    // checked against the upper arm. The climb ends at the latest at Hips, which is known to be
    // mapped here.
    std::string a = FindCanonicalJoint(q);
    while (!mapped(a)) a = FindCanonicalJoint(a);
    const Index rq = rig_of.at(q);
    const Index ra = rig_of.at(a);
    bool below = false;
    for (Index j = ParentOf(rig, rq); j >= 0 && rq != ra; j = ParentOf(rig, j)) {
      if (j == ra) {
        below = true;
        break;
      }
    }
    if (!below) {
      FallBack(mapping,
               q + " (" + joint_map.at(q) + ") is not below " + a + " (" + joint_map.at(a) + ")");
      return mapping;
    }
  }

  // The standard prefix: the rig's own, when every mapped joint is named by it.
  std::string prefix;
  // The prefix is taken whole or not at all. If the hips are "mixamorig:Hips" but one mapped joint
  // is named "LArm", the prefix stays empty and the mapped joints get bare canonical names.
  if (const std::optional<std::string> p = FindJointPrefix(rig)) {
    bool all_named = true;
    for (const auto& [canonical, j] : rig_of) {
      all_named = all_named && rig.JointAt(static_cast<std::size_t>(j)).name == *p + canonical;
    }
    if (all_named) prefix = *p;
  }

  // Kept joints: the mapped ones, and the unmapped ones in the hips' subtree that no mapped
  // joint hangs below (accessories). Unmapped ancestors of mapped joints are bridges and fold.
  std::vector<bool> bridge(un, false);
  // A helper joint between Hips and Spine, for example, is marked here, as is an unmapped root
  // above the hips.
  for (const auto& [canonical, j] : rig_of) {
    for (Index a = ParentOf(rig, j); a >= 0; a = ParentOf(rig, a)) {
      if (plays[static_cast<std::size_t>(a)].empty()) bridge[static_cast<std::size_t>(a)] = true;
    }
  }
  std::vector<bool> in_hips_subtree(un, false);
  in_hips_subtree[static_cast<std::size_t>(h)] = true;
  // One forward pass is enough only because parents have lower indices than their children, so a
  // parent's flag is settled before it is read.
  for (Index j = h + 1; j < n; ++j) {
    const Index p = ParentOf(rig, j);
    if (p >= 0)
      in_hips_subtree[static_cast<std::size_t>(j)] = in_hips_subtree[static_cast<std::size_t>(p)];
  }
  std::vector<bool> kept(un, false);
  for (std::size_t j = 0; j < un; ++j) {
    kept[j] = !plays[j].empty() || (!bridge[j] && in_hips_subtree[j]);
  }

  // Names an accessory may not take: those of the mapped joints, and those of all end joints,
  // since a missing tip may be added under its name further down. With an empty prefix, an
  // unmapped joint called "HeadTop_End" becomes "HeadTop_End_".
  std::set<std::string> reserved;
  for (const auto& [canonical, j] : rig_of) reserved.insert(prefix + canonical);
  for (const std::string& e : CanonicalJointTable()) {
    if (IsEndJoint(e)) reserved.insert(prefix + e);
  }

  // Standard joints: the hips first, then the other kept joints in rig order.
  mapping.rig_to_standard.assign(un, -1);
  // The hips become standard joint 0 wherever they stand in the rig; BindMesh relies on this when
  // it falls back to index 0. Rig order for the rest puts parents before children, so a parent's
  // standard index is known when its child looks it up.
  std::vector<Index> order = {h};
  for (Index j = 0; j < n; ++j) {
    if (j != h && kept[static_cast<std::size_t>(j)]) order.push_back(j);
  }
  for (const Index j : order) {
    std::vector<Index> chain;
    Index parent = -1;
    // Collects the folded ancestors up to the nearest kept joint, which becomes the parent. The
    // hips never stop at one, so their chain takes in everything up to the rig's root and their
    // parent stays -1.
    for (Index a = ParentOf(rig, j); a >= 0; a = ParentOf(rig, a)) {
      if (j != h && kept[static_cast<std::size_t>(a)]) {
        parent = mapping.rig_to_standard[static_cast<std::size_t>(a)];
        break;
      }
      chain.push_back(a);
    }
    // The walk went upwards, but the matrices must be multiplied from the topmost ancestor down.
    // With no rotation, a folded joint 0.10 m up and a kept one 0.05 m above it give a rest offset
    // of 0.15 m.
    std::reverse(chain.begin(), chain.end());
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    for (const Index c : chain) rest = rest * RestOf(rig, c);
    rest = rest * RestOf(rig, j);
    rest.row(3) << 0.0, 0.0, 0.0, 1.0;

    const std::string& played = plays[static_cast<std::size_t>(j)];
    std::string name;
    if (!played.empty()) {
      name = prefix + played;
    } else {
      name = rig.JointAt(static_cast<std::size_t>(j)).name;
      while (reserved.count(name)) name += "_";
    }
    // Recorded before AddJoint, while the joint count still equals the index the new joint will
    // get.
    mapping.rig_to_standard[static_cast<std::size_t>(j)] =
        static_cast<Index>(mapping.standard.JointCount());
    mapping.standard.AddJoint(name, parent, rest);
    mapping.standard_to_rig.push_back(j);
    mapping.chains.push_back(std::move(chain));
  }

  // Tips the rig lacks, sized from the bone before them (or the mesh they would skin).
  {
    // Every tip is planned on this pose before the first one is added, so all measurements see the
    // skeleton without tips.
    SkeletonPose rest_pose(mapping.standard);
    std::vector<PlannedTip> tips;
    for (const std::string& e : CanonicalJointTable()) {
      if (mapped(e)) continue;
      const std::string& pa = FindCanonicalJoint(e);
      const std::string gp = pa.empty() ? std::string() : FindCanonicalJoint(pa);
      // A tip takes its direction from the bone between its canonical grandparent and parent, so
      // both must be mapped. Any other unmapped joint is only listed as missing.
      if (!IsEndJoint(e) || pa.empty() || !mapped(pa) || gp.empty() || !mapped(gp)) {
        mapping.missing_joints.push_back(e);
        continue;
      }
      const Index s_pa = mapping.rig_to_standard[static_cast<std::size_t>(rig_of.at(pa))];
      const Index s_gp = mapping.rig_to_standard[static_cast<std::size_t>(rig_of.at(gp))];
      const Eigen::Vector3d p_pa = rest_pose.GlobalPosition(s_pa);
      Eigen::Vector3d d = p_pa - rest_pose.GlobalPosition(s_gp);
      // Toe ends are laid level, since Z is up: a bone running 0.12 m forward and 0.05 m down
      // counts as 0.12 m, which gives an estimate of 0.084 m.
      if (EndsWith(e, "Toe_End")) d.z() = 0.0;
      const double estimate = TipFactor(e) * d.norm();
      // Written as a negation so that a NaN estimate is rejected too. Passing this test also means
      // d has a length above zero, which the division below needs.
      if (!(estimate > kMinTipLength_m)) {
        mapping.missing_joints.push_back(e);
        continue;
      }
      const Eigen::Vector3d u = d / d.norm();
      double reach = 0.0;
      if (mesh != nullptr) {
        // The imported mesh is bound to the rig's joints, so its influences are compared with the
        // rig index, not the standard one.
        const Index pa_rig = rig_of.at(pa);
        for (const SkinVertex& vertex : mesh->vertices) {
          if (DominantJoint(vertex) != pa_rig) continue;
          reach = std::max(reach, (vertex.position.cast<double>() - p_pa).dot(u));
        }
      }
      // With an estimate of 0.10 m, a reach of 0.03 m is used as it is, while one of 0.015 m falls
      // under the 0.02 m limit and the estimate stands. Without a mesh the reach is 0, which also
      // leaves the estimate.
      const double length = reach > kMinMeshReachShare * estimate ? reach : estimate;
      tips.push_back({e, s_pa, u * length});
    }
    for (const PlannedTip& tip : tips) {
      Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
      // The offset was measured in skeleton space and is turned back into the parent's frame,
      // where a rest translation belongs. The tip has no rotation of its own.
      rest.topRightCorner<3, 1>() = rest_pose.GlobalRotation(tip.parent).inverse() * tip.offset;
      mapping.standard.AddJoint(prefix + tip.name, tip.parent, rest);
      // -1 marks a joint without a rig counterpart; FromRigPose skips it, which leaves the tip at
      // rest.
      mapping.standard_to_rig.push_back(-1);
      mapping.chains.emplace_back();
      mapping.added_end_joints.push_back(tip.name);
    }
  }

  // The mapping is the identity only if nothing was added, dropped, folded, reordered or renamed.
  // A difference in names alone is enough to keep the rebuilt skeleton.
  bool identity = mapping.added_end_joints.empty() && mapping.standard.JointCount() == un && h == 0;
  for (Index m = 0; identity && m < n; ++m) {
    const auto um = static_cast<std::size_t>(m);
    identity = mapping.standard_to_rig[um] == m && mapping.chains[um].empty() &&
               mapping.standard.JointAt(um).name == rig.JointAt(um).name;
  }
  mapping.identity = identity;
  // Must come before the standard names are set, because this assignment replaces the whole
  // skeleton and would discard them.
  if (identity) mapping.standard = rig;
  mapping.standard.SetStandardJointNames(BuildStandardJointNames(prefix));
  return mapping;
}

// Starts from the standard rest pose and fills in each joint that has a rig counterpart. Folded
// joints contribute their posed transforms, not their rest ones, so motion on a helper joint is
// carried into the kept joint below it.
SkeletonPose RigMapping::FromRigPose(const SkeletonPose& rig_pose) const {
  CheckPoseSize(rig_pose, rig, "rig");
  SkeletonPose pose(standard);
  for (std::size_t s = 0; s < standard_to_rig.size(); ++s) {
    const Index r = standard_to_rig[s];
    if (r < 0) continue;
    const auto si = static_cast<Index>(s);
    const std::vector<Index>& chain = chains[s];
    // Without folded joints the local values are copied directly, which avoids the rounding of a
    // trip through matrices.
    if (chain.empty()) {
      pose.SetLocal(si, rig_pose.LocalRotation(r), rig_pose.LocalTranslation(r));
      continue;
    }
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (const Index c : chain) m = m * PoseTransform(rig_pose, c);
    SetLocalFromTransform(pose, si, m * PoseTransform(rig_pose, r));
  }
  return pose;
}

// Folded and dropped joints stay at rest in the result. Each kept joint is therefore corrected by
// the inverse of its chain's rest transform C: C times the new local transform gives back the
// standard one. A round trip from a rig pose thus keeps the kept joints in place but moves a
// helper's motion onto the joint below it.
SkeletonPose RigMapping::ToRigPose(const SkeletonPose& standard_pose) const {
  CheckPoseSize(standard_pose, standard, "standard");
  SkeletonPose pose(rig);
  for (std::size_t i = 0; i < rig_to_standard.size(); ++i) {
    const Index s = rig_to_standard[i];
    if (s < 0) continue;
    const auto ri = static_cast<Index>(i);
    const std::vector<Index>& chain = chains[static_cast<std::size_t>(s)];
    if (chain.empty()) {
      pose.SetLocal(ri, standard_pose.LocalRotation(s), standard_pose.LocalTranslation(s));
      continue;
    }
    Eigen::Matrix4d c = Eigen::Matrix4d::Identity();
    for (const Index joint : chain) c = c * RestOf(rig, joint);
    SetLocalFromTransform(pose, ri, RigidInverse(c) * PoseTransform(standard_pose, s));
  }
  return pose;
}

SkinMesh RigMapping::BindMesh(const SkinMesh& mesh) const {
  if (identity) return mesh;
  const auto n = static_cast<Index>(rig.JointCount());
  // Checked up front because these indices are used to address the joint table below. Negative
  // indices mean an empty slot and are allowed.
  for (const SkinVertex& vertex : mesh.vertices) {
    for (const Index joint : vertex.joints) {
      if (joint >= n) {
        throw std::invalid_argument("skin mesh joint index " + std::to_string(joint) +
                                    " is outside the rig's " + std::to_string(n) + " joints");
      }
    }
  }

  // Each rig joint's nearest joint at or above it with a standard counterpart; the standard
  // root when the walk passes the rig's root.
  std::vector<Index> to_standard(static_cast<std::size_t>(n), 0);
  for (Index i = 0; i < n; ++i) {
    Index j = i;
    while (j >= 0 && rig_to_standard[static_cast<std::size_t>(j)] < 0) j = ParentOf(rig, j);
    to_standard[static_cast<std::size_t>(i)] =
        j >= 0 ? rig_to_standard[static_cast<std::size_t>(j)] : 0;
  }

  SkinMesh bound = mesh;
  for (SkinVertex& vertex : bound.vertices) {
    std::array<Index, 4> joints = {-1, -1, -1, -1};
    std::array<float, 4> weights = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k < vertex.joints.size(); ++k) {
      if (vertex.joints[k] < 0) continue;
      const Index m = to_standard[static_cast<std::size_t>(vertex.joints[k])];
      // Influences that now share a joint are merged: if joints 5 and 6 both map to 2 and 7 maps
      // to 3, weights 0.5, 0.3 and 0.2 become 0.8 on joint 2 and 0.2 on joint 3. Looking up to
      // slot k is enough, since at most k slots are filled before influence k.
      for (std::size_t slot = 0; slot <= k; ++slot) {
        if (joints[slot] < 0 || joints[slot] == m) {
          joints[slot] = m;
          weights[slot] += vertex.weights[k];
          break;
        }
      }
    }
    vertex.joints = joints;
    vertex.weights = weights;
  }

  // The vertices keep their positions, so the bind matrices must be those of the standard rest
  // pose. There is one per standard joint in index order, added tips included, and the mesh is
  // unchanged when the skeleton is at rest.
  SkeletonPose rest_pose(standard);
  bound.inverse_bind_matrices.clear();
  bound.inverse_bind_matrices.reserve(standard.JointCount());
  for (std::size_t s = 0; s < standard.JointCount(); ++s) {
    bound.inverse_bind_matrices.push_back(
        RigidInverse(rest_pose.GlobalMatrix(static_cast<Index>(s))));
  }
  return bound;
}

}  // namespace quorvel
