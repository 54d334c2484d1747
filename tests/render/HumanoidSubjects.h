// Characters for the render tests: a skinned mesh with poses over its skeleton. The Blender
// humanoid fixture, loaded as the application loads a character rig and posed by frames of its
// clip.
#pragma once

#include "pipeline/records/ActorRenderView.h"
#include "skeleton/FbxAnimationSource.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"
#include "support/FbxTestSupport.h"

#include <Eigen/Geometry>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

// A mesh with its poses, and whatever keeps their skeleton alive.
struct SkinSubject {
  std::shared_ptr<const Skeleton> skeleton;
  std::shared_ptr<const SkinMesh> mesh;
  std::vector<SkeletonPose> poses;
  std::shared_ptr<const void> owner;
};

// The Blender humanoid loaded as a character and posed by frames of its Blender clip, carried
// onto its standard skeleton as the application does.
inline SkinSubject BlenderHumanoidInItsClip() {
  const LoadedRig rig = LoadCharacterRig(fbx::testing::FixturePath("humanoid_zup_m.fbx"));
  FbxAnimationSource clip(
      std::make_unique<ImportedFbxScene>(fbx::testing::FixturePath("clip_30fps.fbx")));
  const Skeleton& clip_skeleton = clip.scene().skeleton;
  SkinSubject subject{rig.skeleton, rig.mesh, {}, rig.mapping};
  for (const std::uint64_t frame : {0, 4, 8, 12}) {
    clip.Seek(frame);
    SkeletonPose rig_pose(rig.mapping->rig);
    for (std::size_t j = 0; j < clip_skeleton.JointCount(); ++j) {
      const std::string& name = clip_skeleton.JointAt(j).name;
      if (!rig.mapping->rig.HasJoint(name)) continue;
      const auto joint = static_cast<std::int32_t>(j);
      rig_pose.SetLocal(rig.mapping->rig.JointIndex(name),
                        clip.Pose().LocalRotation(joint),
                        clip.Pose().LocalTranslation(joint));
    }
    subject.poses.push_back(rig.mapping->FromRigPose(rig_pose));
  }
  return subject;
}

// The Blender humanoid in frame `frame` of its clip (0 to 3) as an actor view, moved by `offset`
// over the floor.
inline ActorRenderView HumanoidView(const std::string& id,
                                    int frame,
                                    const Eigen::Vector3d& offset) {
  static const SkinSubject subject = BlenderHumanoidInItsClip();
  ActorRenderView view;
  view.id = id;
  view.skeleton = subject.skeleton;
  view.mesh = subject.mesh;
  view.pose = subject.poses[static_cast<std::size_t>(frame)];
  const Eigen::Quaterniond rotation = view.pose.LocalRotation(0);
  const Eigen::Vector3d translation = view.pose.LocalTranslation(0) + offset;
  view.pose.SetLocal(0, rotation, translation);
  return view;
}

}  // namespace quorvel::testing
