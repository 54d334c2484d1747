// One FBX file read for the application: its skeleton (the joint hierarchy with rest
// transforms, in metres with Z up), the rest pose, all its meshes merged into one SkinMesh, the
// clock of its animation, and the scene itself, kept so that the animation can be sampled.
//
// The import converts the scene to Z up (right-handed) and measures the unit; joint
// translations and skinned mesh positions are scaled to metres, rotations are not.
//
// Thread safety: the import reads the file's bytes first and then takes the FBX lock to build
// the scene from them, so that no file call runs under the lock; FrameRate, SampleFrame and the
// destructor take the lock for their whole duration. After the import the fields may be read from
// any thread; only the current pose and current time change afterwards, through SampleFrame, on one
// thread at a time.
#pragma once

#include "platform/fbx/Importer.h"
#include "platform/fbx/Scene.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ImportedFbxScene {
 public:
  // Imports the FBX file at the UTF-8 path (see ImportFbxScene).
  explicit ImportedFbxScene(const std::string& path);
  // Destroys the scene under the FBX lock.
  ~ImportedFbxScene();
  ImportedFbxScene(const ImportedFbxScene&) = delete;
  ImportedFbxScene& operator=(const ImportedFbxScene&) = delete;

  // Frames per second of the time mode; always greater than 0. Takes the FBX lock.
  double FrameRate() const;
  // Sets the current time to the span start plus `frame` frames of the time mode (no
  // clamping) and poses the skeleton there. Takes the FBX lock.
  void SampleFrame(std::int64_t frame);
  // Poses the skeleton at a time. Runs inside the caller's hold of the FBX lock.
  void EvaluatePose(fbx::Time time);
  // A joint's local transform at a time, relative to the joint of `parent_index` (or the scene
  // root for -1), without scale, its translation in metres. Runs inside the caller's hold of
  // the FBX lock.
  Eigen::Matrix4d EvaluateJointLocal(const fbx::Node* node,
                                     std::int32_t parent_index,
                                     fbx::Time time) const;

  // Metres per unit of the file; 1.0 until the import sets it.
  double unit_factor = 1.0;
  // The joints in the order the node walk met them (depth first, parents first).
  Skeleton skeleton;
  // The node of each joint, in joint order.
  std::vector<const fbx::Node*> joint_nodes;
  // The rest pose after the import; the pose last sampled afterwards.
  std::optional<SkeletonPose> current_pose;
  // Every mesh of the file merged into one.
  SkinMesh mesh;
  // The time mode used (never the file's default or custom mode: those become 30 fps).
  std::uint32_t time_mode = 0;
  // The span start after the import; the time last sampled afterwards.
  fbx::Time current_time;
  // The local time span of the animation stack; both 0 without a stack.
  fbx::Time span_start;
  fbx::Time span_stop;
  // Length of the span in whole frames of the time mode; 0 without a stack.
  std::int32_t frame_count = 0;
  // The imported scene, owned.
  std::unique_ptr<fbx::Scene> scene;
  // The path exactly as the caller passed it.
  std::string path;

 private:
  // Builds the scene from the bytes `importer` has read, inside the caller's hold of the lock.
  void Import(fbx::Importer& importer);
};

// Reads the FBX file at the UTF-8 path into an ImportedFbxScene, holding the FBX lock only
// while the scene is built from the bytes read. Throws std::runtime_error "Failed to initialize FBX
// importer: <reason>" for a missing, unreadable or foreign file or one older than FBX 7, the
// reader's error (naming the file) for a truncated or malformed one, and lets the skeleton's errors
// through ("Joint already exists: <name>"). Logs "FBX frame rate: <fps> fps" and "FBX file imported
// successfully: <path>".
ImportedFbxScene ImportFbxScene(const std::string& path);

}  // namespace quorvel
