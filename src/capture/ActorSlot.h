// One capture actor as the capture controller resolves it: the measured profile, the
// character with its loaded rig, the actor model the pipeline lanes use, the actor's live FBX
// writer while Mocap runs and the last pose its lane produced.
//
// Thread safety: none; slots belong to the capture controller's thread. The model, mapping
// and meshes are shared constants that may outlive the slot in published snapshots.
#pragma once

#include "core/ActorProfile.h"
#include "core/UiConfig.h"
#include "pipeline/records/FootContact.h"
#include "pipeline/solve/ActorModel.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/RigMapping.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"
#include "takes/CharacterInfo.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

struct ActorSlot {
  // The capture actor this slot stands for (a copy).
  CaptureActor capture_actor;
  // The project's profile whose id is the actor id; null when there is none.
  std::shared_ptr<const ActorProfile> profile;
  // The signature the project listed for the character's rig when the slot was built.
  std::string rig_signature;
  std::filesystem::path rig_path;
  CharacterInfo character;
  // Null when the model cannot be built (no profile, or no usable rig).
  std::shared_ptr<const ActorModel> model;
  std::shared_ptr<const RigMapping> rig_mapping;
  // The rig's mesh as imported, which the live FBX file exports; null without one.
  std::shared_ptr<const SkinMesh> export_mesh;
  // Present only in Mocap, for a rig with an export mesh.
  std::unique_ptr<FbxAnimationWriter> fbx_writer;
  // The last pose of the actor's lane, the foot contacts with it and the time of its frame.
  std::optional<SkeletonPose> pose;
  std::array<FootContact, 2> feet{};
  std::int64_t pose_ts_ms = 0;
  // The actor's profile check has been looked at since Mocap started.
  bool mismatch_checked = false;
};

}  // namespace quorvel
