// Posed skeletons in the 3D view: one translucent octahedral bone from every joint's parent to
// the joint (70 % opaque fill) with darker, opaque wire edges (30 % of the colour). Drawn after
// the meshes over a cleared depth buffer, so bones show inside the characters. No lighting.
//
// Draws outside Begin/End (or before Init) log "SkeletonRenderer::DrawSkeleton called without
// initialization." (or DrawBone) and draw nothing.
//
// GUI thread only, with the context current; Release runs before the context goes, the program
// goes with the object.
#pragma once

#include "render/PrimitiveMeshes.h"
#include "render/SceneCamera.h"
#include "render/ShaderProgram.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"

#include <array>
#include <memory>

namespace quorvel {

class SkeletonRenderer {
 public:
  // Builds the bone program and the meshes. False after logging "Failed to compile
  // SkeletonRenderer bone shader: " with the stage and the driver's log.
  bool Init();
  // Starts a pass looking through `camera`, which must outlive End.
  void Begin(const SceneCamera& camera);
  void End();
  // A bone from each joint's parent to the joint, 0.2 x its length thick, in `colour` (RGB 0
  // to 1); roots draw none. Joints the pose does not cover draw nothing.
  void DrawSkeleton(const Skeleton& skeleton,
                    const SkeletonPose& pose,
                    const std::array<float, 3>& colour);
  // One bone from `from` to `to` (world, metres) whose ring, 30 % of the way from `from`, has a
  // half-width of 0.4 x `radius`. A bone shorter than 0.1 mm has no direction and draws nothing.
  void DrawBone(const std::array<float, 3>& from,
                const std::array<float, 3>& to,
                const std::array<float, 3>& colour,
                float radius);
  // Destroys the meshes.
  void Release();

 private:
  ShaderProgram bone_program_;
  // Only the bone mesh is used.
  std::unique_ptr<PrimitiveMeshes> meshes_;
  // The current pass's camera; null outside Begin/End.
  const SceneCamera* camera_ = nullptr;
};

}  // namespace quorvel
