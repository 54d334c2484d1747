/*
 * Carries a performance's rotations and root path over to a rig with other joint names, rest pose
 * or extra joints. RetargetJointMap pairs joints by name, and RestBoneCorrections compares the two
 * rest poses. RetargetToRig folds both into one constant rotation per joint, then applies it on
 * each frame to the performance's global rotation and converts the result to local rotations down
 * the rig's hierarchy. The root path only changes frame here and is not scaled.
 */
#include "pipeline/solve/RetargetToRig.h"

#include "skeleton/FindJoint.h"
#include "skeleton/RigSignature.h"
#include "skeleton/SkeletonPose.h"

#include <string>

namespace quorvel {
namespace {

// A shorter bone has no usable direction, so its joint gets no correction.
constexpr double kMinBoneLength = 1e-9;

// The prefix of a skeleton's names: its Hips joint's name without "Hips".
std::string HipsPrefix(const Skeleton& skeleton, std::int32_t hips) {
  const std::string& name = skeleton.JointAt(static_cast<std::size_t>(hips)).name;
  // Drops the four letters of "Hips", so the name must end in them: "a:Hips" gives "a:", and a
  // bare "Hips" gives an empty prefix.
  return name.substr(0, name.size() - 4);
}

// The rest world transform of the Hips joint's parent; the identity when Hips is a root.
Eigen::Isometry3d HipsParentTransform(const Skeleton& skeleton,
                                      std::int32_t hips,
                                      SkeletonPose& rest) {
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
  const std::int32_t parent = skeleton.JointAt(static_cast<std::size_t>(hips)).parent;
  if (parent >= 0) {
    transform.linear() = rest.GlobalRotation(parent).toRotationMatrix();
    transform.translation() = rest.GlobalPosition(parent);
  }
  return transform;
}

// Per rig joint the turn from its rest bone to its counterpart's rest bone (both in world
// axes), the bone running to the first child, in rig order, that has a counterpart.
std::vector<Eigen::Quaterniond> RestBoneCorrections(const Skeleton& rig,
                                                    const std::vector<std::int32_t>& map,
                                                    std::int32_t rig_hips,
                                                    SkeletonPose& rig_rest,
                                                    SkeletonPose& performance_rest) {
  const std::size_t count = rig.JointCount();
  // The identity remains for Hips, for unmapped joints, for joints without a mapped child and for
  // bones too short to aim.
  std::vector<Eigen::Quaterniond> corrections(count, Eigen::Quaterniond::Identity());
  std::vector<std::int32_t> first_child(count, -1);
  for (std::size_t c = 0; c < count; ++c) {
    const std::int32_t parent = rig.JointAt(c).parent;
    // The child must be mapped because its counterpart marks the far end of the performance's
    // bone; the last test keeps the first such child.
    if (parent >= 0 && map[c] >= 0 && first_child[static_cast<std::size_t>(parent)] < 0) {
      first_child[static_cast<std::size_t>(parent)] = static_cast<std::int32_t>(c);
    }
  }
  for (std::size_t j = 0; j < count; ++j) {
    const std::int32_t child = first_child[j];
    if (map[j] < 0 || child < 0 || static_cast<std::int32_t>(j) == rig_hips) continue;
    const auto joint = static_cast<std::int32_t>(j);
    const Eigen::Vector3d rig_bone =
        rig_rest.GlobalPosition(child) - rig_rest.GlobalPosition(joint);
    const Eigen::Vector3d performance_bone =
        performance_rest.GlobalPosition(map[static_cast<std::size_t>(child)]) -
        performance_rest.GlobalPosition(map[j]);
    if (rig_bone.norm() < kMinBoneLength || performance_bone.norm() < kMinBoneLength) continue;
    // The shortest arc, whatever the two lengths, adding no twist about the bone. A rig arm
    // resting along (1, 0, -1) against a performance arm along (1, 0, 0) gives a turn of 45
    // degrees.
    corrections[j] = Eigen::Quaterniond::FromTwoVectors(rig_bone, performance_bone);
  }
  return corrections;
}

}  // namespace

// Swaps the rig's prefix for the performance's and looks the name up: with prefixes "r:" and "a:",
// "r:LeftArm" is sought as "a:LeftArm". A rig joint without the rig's prefix keeps its whole name
// behind the new one. Joints with no counterpart stay at -1.
std::vector<std::int32_t> RetargetJointMap(const Skeleton& performance_skeleton,
                                           const Skeleton& rig) {
  const std::string performance_prefix =
      HipsPrefix(performance_skeleton, FindJoint(performance_skeleton, "Hips"));
  const std::string rig_prefix = HipsPrefix(rig, FindJoint(rig, "Hips"));
  std::vector<std::int32_t> map(rig.JointCount(), -1);
  for (std::size_t j = 0; j < rig.JointCount(); ++j) {
    std::string name = rig.JointAt(j).name;
    if (!rig_prefix.empty() && name.rfind(rig_prefix, 0) == 0) name.erase(0, rig_prefix.size());
    name.insert(0, performance_prefix);
    if (performance_skeleton.HasJoint(name)) map[j] = performance_skeleton.JointIndex(name);
  }
  return map;
}

RigMotion RetargetToRig(const ActorPerformance& performance, const Skeleton& rig) {
  // On equal signatures the stored motion is returned unchanged, before any joint is looked up.
  if (RigSignature(rig) == performance.base_rig_signature) {
    return {performance.root, performance.rot};
  }
  const Skeleton& actor = performance.skeleton;
  const std::int32_t actor_hips = FindJoint(actor, "Hips");
  const std::int32_t rig_hips = FindJoint(rig, "Hips");
  const std::vector<std::int32_t> map = RetargetJointMap(actor, rig);

  SkeletonPose actor_rest(actor);
  SkeletonPose rig_rest(rig);
  // Takes a root position from the frame of the actor's Hips parent to the world and on into that
  // of the rig's Hips parent, both at rest. When both Hips are roots this is the identity.
  const Eigen::Isometry3d root_transform = HipsParentTransform(rig, rig_hips, rig_rest).inverse() *
                                           HipsParentTransform(actor, actor_hips, actor_rest);
  const std::vector<Eigen::Quaterniond> corrections =
      RestBoneCorrections(rig, map, rig_hips, rig_rest, actor_rest);

  // The per-joint constant factors: conj(Gperf,rest(a)) * C_j * Grig,rest(j) for mapped
  // joints, the local rest rotation for the others.
  const std::size_t count = rig.JointCount();
  std::vector<Eigen::Quaterniond> constant(count);
  for (std::size_t j = 0; j < count; ++j) {
    const auto joint = static_cast<std::int32_t>(j);
    if (map[j] >= 0) {
      // With the performance in its rest pose its global rotation cancels the conjugate, leaving
      // the rig's rest rotation turned so that its bone lies along the actor's.
      constant[j] = actor_rest.GlobalRotation(map[j]).conjugate() * corrections[j] *
                    rig_rest.GlobalRotation(joint);
    } else {
      constant[j] = QuaternionFromRotationBlock(rig.JointAt(j).rest.topLeftCorner<3, 3>());
    }
  }

  RigMotion motion;
  const std::size_t frames = performance.FrameCount();
  motion.root.reserve(frames);
  motion.rotations.reserve(frames);
  std::vector<Eigen::Quaterniond> global(count);
  for (std::size_t f = 0; f < frames; ++f) {
    SkeletonPose pose = performance.PoseAt(f);
    std::vector<Eigen::Quaterniond> local(count);
    for (std::size_t j = 0; j < count; ++j) {
      // A parent must come before its children in the rig: `global` outlives the frame, so a child
      // visited first would read a rotation not yet set for this frame.
      const std::int32_t parent = rig.JointAt(j).parent;
      const Eigen::Quaterniond parent_global =
          parent >= 0 ? global[static_cast<std::size_t>(parent)] : Eigen::Quaterniond::Identity();
      // A mapped joint takes its global rotation from the performance, whatever its rig parent
      // does; an unmapped one rides on its parent at its local rest rotation.
      global[j] =
          map[j] >= 0 ? pose.GlobalRotation(map[j]) * constant[j] : parent_global * constant[j];
      // Keeps rounding errors from building up along a chain, and the conjugate below is an
      // inverse only for unit quaternions.
      global[j].normalize();
      local[j] = (parent_global.conjugate() * global[j]).normalized();
    }
    motion.rotations.push_back(std::move(local));
    motion.root.push_back(root_transform * performance.root[f]);
  }
  return motion;
}

}  // namespace quorvel
