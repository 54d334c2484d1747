// The skinned triangle mesh of a character: vertices in the rest pose of their skeleton with up
// to four joint influences each, triangles, and one inverse bind matrix per skeleton joint.
// A plain value type, shared as a pointer to a constant once built.
#pragma once

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvel {

struct SkinVertex {
  // Metres, in the skeleton's rest pose.
  Eigen::Vector3f position = Eigen::Vector3f::Zero();
  // Unit length, or 0 when the file gives none.
  Eigen::Vector3f normal = Eigen::Vector3f::Zero();
  // Joint indices of the influences; -1 marks an empty slot.
  std::array<std::int32_t, 4> joints = {-1, -1, -1, -1};
  // 0 in empty slots.
  std::array<float, 4> weights = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct SkinMesh {
  std::vector<SkinVertex> vertices;
  // Three per triangle, each an index into `vertices`.
  std::vector<std::uint32_t> indices;
  // One per skeleton joint, in joint order: the inverse of the joint's global rest transform
  // (column-major). Empty for a file without a mesh.
  std::vector<Eigen::Matrix4d> inverse_bind_matrices;
};

}  // namespace quorvel
