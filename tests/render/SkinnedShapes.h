// Small skinned meshes built in code for the render tests, with known geometry: rectangles,
// spheres and cylinders carried by one joint, and the views that draw them.
#pragma once

#include "pipeline/records/ActorRenderView.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>

namespace quorvel::testing {

// `count` joints at the origin with identity rest transforms: joint 0 the root, every other
// joint its child.
inline std::shared_ptr<const Skeleton> StarSkeleton(int count) {
  auto skeleton = std::make_shared<Skeleton>();
  for (int j = 0; j < count; ++j) {
    skeleton->AddJoint("joint" + std::to_string(j), j == 0 ? -1 : 0, Eigen::Matrix4d::Identity());
  }
  return skeleton;
}

// A vertex carried by `joint` alone.
inline SkinVertex RigidVertex(const Eigen::Vector3f& position,
                              const Eigen::Vector3f& normal,
                              std::int32_t joint) {
  SkinVertex vertex;
  vertex.position = position;
  vertex.normal = normal;
  vertex.joints = {joint, -1, -1, -1};
  vertex.weights = {1.0f, 0.0f, 0.0f, 0.0f};
  return vertex;
}

// `count` identity inverse bind matrices: the joints' bind frames are the world's.
inline std::vector<Eigen::Matrix4d> IdentityBinds(int count) {
  return std::vector<Eigen::Matrix4d>(static_cast<std::size_t>(count), Eigen::Matrix4d::Identity());
}

// Appends the rectangle [x0, x1] x [y0, y1] at height z, facing +z, carried by `joint`.
inline void AddRectangle(
    SkinMesh& mesh, float x0, float y0, float x1, float y1, float z, std::int32_t joint) {
  const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
  const Eigen::Vector3f up = Eigen::Vector3f::UnitZ();
  for (const auto& [x, y] :
       {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
    mesh.vertices.push_back(RigidVertex({x, y, z}, up, joint));
  }
  mesh.indices.insert(mesh.indices.end(),
                      {first, first + 1, first + 2, first, first + 2, first + 3});
}

// A rectangle on joint 0 with `binds` identity inverse bind matrices.
inline std::shared_ptr<const SkinMesh> RectangleMesh(
    float x0, float y0, float x1, float y1, float z = 0.0f, int binds = 1) {
  auto mesh = std::make_shared<SkinMesh>();
  AddRectangle(*mesh, x0, y0, x1, y1, z, 0);
  mesh->inverse_bind_matrices = IdentityBinds(binds);
  return mesh;
}

// A smooth sphere of `radius` around the origin on joint 0 (identity bind): `rings` bands from
// pole to pole, `segments` around; normals point outward.
inline SkinMesh SphereMesh(float radius, int rings = 24, int segments = 48) {
  SkinMesh mesh;
  for (int r = 0; r <= rings; ++r) {
    const float polar = std::numbers::pi_v<float> * static_cast<float>(r) / rings;
    for (int s = 0; s <= segments; ++s) {
      const float azimuth = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s) / segments;
      const Eigen::Vector3f n(std::sin(polar) * std::cos(azimuth),
                              std::sin(polar) * std::sin(azimuth),
                              std::cos(polar));
      mesh.vertices.push_back(RigidVertex(n * radius, n, 0));
    }
  }
  const auto at = [segments](int r, int s) {
    return static_cast<std::uint32_t>(r * (segments + 1) + s);
  };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      mesh.indices.insert(
          mesh.indices.end(),
          {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  mesh.inverse_bind_matrices = IdentityBinds(1);
  return mesh;
}

// A smooth open cylinder along +X from 0 to `length`, of `radius`, carried by `joint`.
inline void AddCylinder(
    SkinMesh& mesh, float length, float radius, std::int32_t joint, int segments = 32) {
  const auto first = static_cast<std::uint32_t>(mesh.vertices.size());
  for (int s = 0; s <= segments; ++s) {
    const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s) / segments;
    const Eigen::Vector3f n(0.0f, std::cos(angle), std::sin(angle));
    mesh.vertices.push_back(RigidVertex(n * radius, n, joint));
    mesh.vertices.push_back(RigidVertex(n * radius + Eigen::Vector3f(length, 0, 0), n, joint));
  }
  for (int s = 0; s < segments; ++s) {
    const std::uint32_t a = first + static_cast<std::uint32_t>(2 * s);
    mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + 3, a, a + 3, a + 2});
  }
}

// A view of `mesh` over `skeleton` in its rest pose.
inline ActorRenderView ShapeView(std::string id,
                                 std::shared_ptr<const Skeleton> skeleton,
                                 std::shared_ptr<const SkinMesh> mesh) {
  ActorRenderView view;
  view.id = std::move(id);
  view.pose = SkeletonPose(*skeleton);
  view.skeleton = std::move(skeleton);
  view.mesh = std::move(mesh);
  return view;
}

}  // namespace quorvel::testing
