// The ray maths of the composition view's click picking and drop placement: the nearest entity
// along a ray through an evaluated scene (skinned meshes triangle by triangle, skeletons
// without a mesh by their bones) and the nearest surface point, an entity's or the floor's.
//
// A mesh is tested only as the renderer draws it: with one bone matrix per inverse bind
// matrix, at least one and no more than the pose has joints. Another mesh (one bound to a
// different skeleton) is tested by its bones, as a skeleton without a mesh is, and influences
// naming joints outside the bone matrices count for nothing.
//
// Picking visits the records nearest first by a box that holds each mesh whatever its pose,
// and leaves unskinned a mesh whose box lies beyond the best hit so far; the answer is the one
// of visiting every record in order. How far each mesh's vertices reach from their bones is
// worked out once per mesh and kept while the mesh lives.
//
// Thread safety: any thread. The scene's poses are shared and constant; globals are read from
// copies, never from the shared poses. The table of mesh reaches is guarded by a mutex.
#pragma once

#include "compose/evaluation/ScenePose.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// The entity a ray hits first and how far along the unit ray.
struct EntityHit {
  std::string id;
  double distance = 0.0;
};

struct RayPickOptions {
  // Skip the triangles of a mesh whose bounding box the ray enters no nearer than the best hit
  // so far. Off, every triangle is tested (the results are the same).
  bool bounding_boxes = true;
};

// The nearest visible, posed entity the ray hits; of two at the same distance the earlier
// record. None for a direction shorter than 1e-12 or when nothing is hit.
std::optional<EntityHit> RayPickEntity(const ScenePose& scene,
                                       const Eigen::Vector3d& origin,
                                       const Eigen::Vector3d& direction,
                                       const RayPickOptions& options = {});

// The nearer of the entity hit and the floor hit (the floor on a tie); none when the ray meets
// neither or its direction is shorter than 1e-12.
std::optional<Eigen::Vector3d> RaySurfacePoint(const ScenePose& scene,
                                               const Eigen::Vector3d& origin,
                                               const Eigen::Vector3d& direction);

// The record's mesh as the picker sees it: every vertex moved by its influences' bone matrices
// and divided by their weight sum (a vertex without a usable influence stays where it is).
// Empty when the record's mesh is tested by its bones instead (or it has none).
std::vector<Eigen::Vector3d> PickedMeshVertices(const EntityPose& record);

}  // namespace quorvel
