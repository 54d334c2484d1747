// One actor, character or prop for the scene renderer to draw. Producers (the capture, post
// process, project and composition controllers) build lists of these and publish them as
// shared pointers to constant vectors; the GUI thread hands them to the renderer unchanged.
//
// A plain value type. The pose's global reads rewrite its lazy caches, so readers on other
// threads copy the pose before reading globals; they never write through a shared view.
#pragma once

#include "pipeline/records/FootContact.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <string>

namespace quorvel {

struct ActorRenderView {
  // Identifies the view from frame to frame: the renderer keeps one GPU mesh per id and
  // outlines select views by id. "rig" for the character preview, "compose:<entity id>" for
  // composition entities, the actor's id elsewhere.
  std::string id;
  // May be empty: then no bones, ground contacts, share in the shadow bounds or label.
  std::shared_ptr<const Skeleton> skeleton;
  // Bound to `skeleton` (its joint indices are the skeleton's); may be empty: then no mesh,
  // shadow or outline.
  std::shared_ptr<const SkinMesh> mesh;
  // The current pose of `skeleton`; the empty pose when there is no skeleton.
  SkeletonPose pose;
  // Left foot, then right foot; all zero when the producer has none.
  std::array<FootContact, 2> foot_contacts{};
  // Name shown over the actor; may be empty.
  std::string label;
  // Mesh colour, RGB 0 to 1, valid only when `has_colour` is set; otherwise the renderer's
  // default mesh colour is used.
  std::array<float, 3> colour = {0.0f, 0.0f, 0.0f};
  bool has_colour = false;
  // Tracking of the actor is lost: the mesh is dimmed and the label marked.
  bool lost = false;
  // A prop: a static mesh carried whole by the root joint; no bones or twist colouring, and
  // shadow bounds from its vertices rather than its joints.
  bool rigid = false;
  // Applied to the mesh in each joint's frame before skinning (and to rigid meshes for the
  // shadow bounds): identity for characters, a prop's scale and orientation for props.
  Eigen::Matrix3f mesh_transform = Eigen::Matrix3f::Identity();
};

}  // namespace quorvel
