// A composition evaluated at one time: per entity, in evaluation order (every parent before
// what hangs from it), where it is in the world, whether it is shown, its camera and light
// parts at that time, where its aim looked, and the posed skeleton of a character or prop.
//
// Every pose is left clean (its globals computed), but SkeletonPose's global accessors still
// count as writes: a reader on another thread copies a pose before asking for its globals.
//
// Thread safety: built whole by one call, then published as a pointer to a constant and never
// changed.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct EntityPose {
  std::string id;
  // The entity's own transform at the time.
  Transform local;
  // The frame it hangs in: the parent's world matrix or the parent character's joint.
  Eigen::Matrix4d parent_matrix = Eigen::Matrix4d::Identity();
  // parent_matrix · local, then turned by the aim and by pan and tilt.
  Eigen::Matrix4d world = Eigen::Matrix4d::Identity();
  // The world point an applied aim looked at, when it found its target.
  std::optional<Eigen::Vector3d> aim_point;
  // The place in frame the aim used; 0, 0 without an applied aim.
  Eigen::Vector2d frame = Eigen::Vector2d::Zero();
  std::optional<CameraComponent> camera;
  std::optional<LightComponent> light;
  // Its own visibility and, when its parent was evaluated, the parent's.
  bool visible = true;
  std::shared_ptr<const Skeleton> skeleton;
  std::shared_ptr<const SkinMesh> mesh;
  // The posed skeleton in world coordinates, for a resolved character or prop.
  std::optional<SkeletonPose> pose;
  // The clip in effect; empty without playable clips.
  std::string clip;
};

struct ScenePose {
  double time = 0.0;
  std::vector<EntityPose> entities;
  // The camera seen at the time.
  std::string camera;

  // The first record with that id, or null.
  const EntityPose* Find(const std::string& id) const;
  EntityPose* Find(const std::string& id);
};

}  // namespace quorvel
