/*
 * Generates the vertices of a unit sphere, a bone and a camera frustum in code and uploads each
 * into its own GPU mesh. The three differ in how they are drawn: the sphere is one triangle strip
 * without indices, the bone an indexed triangle list, the frustum a list of separate lines.
 * BuildPrimitiveMeshes pairs each generator with the matching mode, so the vertex order and the
 * mode must change together.
 */
#include "render/PrimitiveMeshes.h"

#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

constexpr int kSphereBands = 12;
constexpr int kSphereSegments = 16;

// The ring of the bone: its height on the axis and its half-size.
constexpr float kBoneRingHeight = -0.4f;
constexpr float kBoneRingHalfSize = 0.4f;

constexpr float kFrustumNearHalfSize = 0.05f;
constexpr float kFrustumFarHalfSize = 0.15f;
constexpr float kFrustumDepth = 0.3f;

}  // namespace

std::vector<LitVertex> SphereStripVertices() {
  const float pi = std::numbers::pi_v<float>;
  std::vector<LitVertex> vertices;
  // 12 bands x 17 columns x 2 latitudes = 408 vertices.
  constexpr std::size_t kVertices = kSphereBands * (kSphereSegments + 1) * 2;
  vertices.reserve(kVertices);
  for (int i = 0; i < kSphereBands; ++i) {
    const float a = (static_cast<float>(i) / kSphereBands - 0.5f) * pi;
    const float b = (static_cast<float>(i + 1) / kSphereBands - 0.5f) * pi;
    // The last column repeats the first at a full turn, which closes the band. The next band
    // starts at this one's upper latitude, so the triangles joining the two in the strip have
    // practically no area.
    for (int j = 0; j <= kSphereSegments; ++j) {
      const float g = static_cast<float>(j) * 2.0f * pi / kSphereSegments;
      for (const float latitude : {a, b}) {
        const std::array<float, 3> p = {
            std::cos(latitude) * std::cos(g), std::sin(latitude), std::cos(latitude) * std::sin(g)};
        // On a unit sphere around the origin the position is also the outward normal.
        vertices.push_back({p, p});
      }
    }
  }
  return vertices;
}

std::vector<LitVertex> BoneVertices() {
  constexpr float h = kBoneRingHeight;
  constexpr float r = kBoneRingHalfSize;
  constexpr std::array<float, 3> kNoNormal = {0.0f, 0.0f, 0.0f};
  return {{{0.0f, 1.0f, 0.0f}, kNoNormal},
          {{r, h, r}, kNoNormal},
          {{-r, h, r}, kNoNormal},
          {{-r, h, -r}, kNoNormal},
          {{r, h, -r}, kNoNormal},
          {{0.0f, -1.0f, 0.0f}, kNoNormal}};
}

std::vector<std::uint32_t> BoneIndices() {
  // Four triangles fan out from the upper tip (0) and four from the lower tip (5). All wind
  // clockwise seen from outside, so a changed face should keep that order.
  return {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 5, 2, 1, 5, 3, 2, 5, 4, 3, 5, 1, 4};
}

std::vector<std::array<float, 3>> FrustumLinePositions() {
  // Corners in the order (+, +), (-, +), (-, -), (+, -).
  const auto square = [](float half, float z) {
    return std::array<std::array<float, 3>, 4>{
        {{half, half, z}, {-half, half, z}, {-half, -half, z}, {half, -half, z}}};
  };
  const auto near = square(kFrustumNearHalfSize, 0.0f);
  const auto far = square(kFrustumFarHalfSize, kFrustumDepth);
  std::vector<std::array<float, 3>> positions;
  for (const auto& corners : {near, far}) {
    for (std::size_t k = 0; k < 4; ++k) {
      positions.push_back(corners[k]);
      // The modulo joins corner 3 back to corner 0. Two squares and four connecting edges make 12
      // lines, or 24 positions.
      positions.push_back(corners[(k + 1) % 4]);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    positions.push_back(near[k]);
    positions.push_back(far[k]);
  }
  return positions;
}

std::unique_ptr<PrimitiveMeshes> BuildPrimitiveMeshes() {
  auto meshes = std::make_unique<PrimitiveMeshes>();
  meshes->sphere = MakeGpuMesh();
  UploadLitMesh(*meshes->sphere, SphereStripVertices(), {}, kMeshTriangleStrip);
  meshes->bone = MakeGpuMesh();
  UploadLitMesh(*meshes->bone, BoneVertices(), BoneIndices(), kMeshTriangles);
  meshes->frustum = MakeGpuMesh();
  UploadPositionMesh(*meshes->frustum, FrustumLinePositions(), kMeshLines);
  return meshes;
}

}  // namespace quorvel
