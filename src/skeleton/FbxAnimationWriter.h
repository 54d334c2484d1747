// Writes one animation of one skeleton, and optionally the skinned mesh bound to it, to an FBX
// file. Poses arrive one at a time with their time in seconds, as they are produced: live while
// a take records, or offline when an export job resamples a finished animation.
//
// The file holds a scene "WriteScene" declared Z up, in metres, at 30 frames per second: under
// the root a node "Armature" with the joint nodes (limb-node skeleton attributes, rest
// transforms as local translation, rotation and scaling), optionally a node "QVMesh" with the
// mesh "Mesh" whose skin "Skin" has one cluster per joint, and a stack "AnimStack" with one
// layer "BaseLayer" where every joint has nine linear curves (translation, rotation in Euler
// degrees kept continuous from key to key, scaling) and the stack's span runs from 0 to the
// last key.
//
// Thread safety: Begin, AddFrame, Save and the destructor take the FBX lock (FbxSdkMutex) for
// their work on the scene only: a save builds the file's bytes under the lock and writes them
// once it is let go, so that a folder that stops answering holds only this writer's thread, never
// the other users of the FBX layer; log lines too are written after the lock. A writer is driven by
// one thread at a time (the capture controller's or the task worker's); IsBegun may be read from
// any thread without the lock.
#pragma once

#include "core/HeldFolder.h"
#include "platform/fbx/Scene.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class FbxAnimationWriter {
 public:
  // Takes the mesh to write (possibly null). Throws std::invalid_argument when the mesh's
  // triangle list is not whole triangles over its vertices.
  explicit FbxAnimationWriter(std::shared_ptr<const SkinMesh> mesh);
  // Saves a writer that is begun and has its armature (unless it was discarded); a failure is
  // logged, never thrown.
  ~FbxAnimationWriter();
  FbxAnimationWriter(const FbxAnimationWriter&) = delete;
  FbxAnimationWriter& operator=(const FbxAnimationWriter&) = delete;

  // Starts a new file `folder`/`name`.fbx in a new scene; an empty name becomes the local time
  // "%Y%m%d_%H%M%S". Does nothing while already begun. Throws std::invalid_argument for a name
  // that is "." or ".." or holds a path separator or a NUL, which would put the file elsewhere.
  void Begin(const std::string& folder, const std::string& name);
  // The same in a folder held (a take's folder): the file is written through it, wherever the
  // folder is then, never at its path, and no folder is made; a folder that cannot be reached
  // then fails the save with the system's reason. Takes its own hold of `folder`.
  void Begin(const HeldFolder& folder, const std::string& name);
  // Save writes into `folder` in place of the one given at Begin, which was moved or renamed
  // while the animation was recorded (a take's folder); a held folder is still written through,
  // and only its messages name `folder`. Does nothing when not begun.
  void MoveFolder(const std::string& folder);
  // Save writes through `folder` (a hold of its own), in place of what Begin was given: the
  // folder of a take that is made aside, once the animation has begun. Does nothing when not
  // begun; throws HeldFolder::Copy's error.
  void WriteThrough(const HeldFolder& folder);

  // Keys one pose of `skeleton` at `seconds`; does nothing when not begun. The first frame
  // builds the armature (and the mesh) from its skeleton, and every later frame until Save
  // must pass a skeleton of the same joints. A frame whose time does not come after the last
  // key is dropped. Throws std::invalid_argument when the skeleton or the pose does not have
  // the armature's joint count.
  void AddFrame(const Skeleton& skeleton, const SkeletonPose& pose, double seconds);

  // Writes the file; does nothing when not begun. The file is written under a temporary name
  // and renamed, so a failure leaves nothing half-written under the final name. Throws
  // std::runtime_error naming the path when it cannot be written; the writer is then idle,
  // ready for a fresh Begin, as after a successful save.
  void Save();

  // Drops a begun scene without writing anything, leaving the writer idle as after a Save; an
  // earlier file of the same name stays as it was. Does nothing when not begun. A job that
  // fails half-way calls it, so that the destructor does not save a truncated animation over a
  // good file.
  void Discard();
  // True between a Begin and the end of its Save.
  bool IsBegun() const { return begun_.load(); }

 private:
  // A file of the writer built under the FBX lock, to be written after it is let go.
  struct BuiltFile {
    std::string name;  // "<name>.fbx"
    std::filesystem::path path;
    // The folder held at Begin (written through); holds nothing for a folder given by its path.
    HeldFolder held;
    std::vector<std::uint8_t> bytes;
    // "cannot write <path>: <reason>" when the bytes could not be built; empty otherwise.
    std::string failure;
  };

  // AddFrame's steps inside the caller's hold of the FBX lock; true when this frame built an
  // armature without a mesh.
  bool AddFrameLocked(const Skeleton& skeleton, const SkeletonPose& pose, double seconds);
  // Both true when the mesh was written with the armature.
  bool BuildArmature(const Skeleton& skeleton);
  bool AddSkinMesh(const Skeleton& skeleton);
  // The begun scene's file, inside the caller's hold of the FBX lock; takes the held folder.
  BuiltFile BuildFileLocked();
  // Writes a built file without the lock. Logs "FBX Exporter init failed: <reason>" and throws
  // std::runtime_error with the reason when it cannot be written.
  static void WriteBuiltFile(const BuiltFile& file);
  void Reset();

  std::unique_ptr<fbx::Scene> scene_;
  fbx::AnimStack* stack_ = nullptr;
  fbx::AnimLayer* layer_ = nullptr;
  std::vector<fbx::Node*> joint_nodes_;
  // Per joint: translation X, Y, Z, rotation X, Y, Z, scaling X, Y, Z.
  std::vector<std::array<fbx::AnimCurve*, 9>> curves_;
  // Per joint, the Euler angles (degrees) keyed last.
  std::vector<Eigen::Vector3d> previous_rotations_;
  std::int32_t frame_count_ = 0;
  double first_time_ = 0.0;
  double last_key_time_ = 0.0;
  std::string name_ = "no_name";
  std::string folder_ = "./";
  // The folder given held to Begin; holds nothing when it was given by its path.
  HeldFolder held_;
  std::shared_ptr<const SkinMesh> mesh_;
  std::atomic<bool> armature_built_{false};
  std::atomic<bool> begun_{false};
};

// The Euler angles (XYZ order, degrees) among those describing the same rotation as `r` that
// lie closest to `previous`: `r` and its twin (x + 180, 180 - y, z + 180), each shifted by
// whole turns towards `previous` component by component; `r` wins a tie. Keeps rotation curves
// free of 360-degree jumps.
Eigen::Vector3d ContinuousEuler(const Eigen::Vector3d& r, const Eigen::Vector3d& previous);

}  // namespace quorvel
