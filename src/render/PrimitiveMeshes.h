// The static meshes of the simple shapes of the 3D view, built by each renderer that draws
// them: a unit sphere (keypoints), an elongated octahedron (bones) and a camera frustum.
//
// The geometry functions are pure; BuildPrimitiveMeshes needs the GL context current (GUI
// thread only) and the meshes must go before the context does.
#pragma once

#include "render/GpuMesh.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {

struct PrimitiveMeshes {
  // Lit layout, one triangle strip, not indexed.
  std::unique_ptr<GpuMesh> sphere;
  // Lit layout (zero normals: drawn flat only), triangles, indexed.
  std::unique_ptr<GpuMesh> bone;
  // Position layout, lines, not indexed.
  std::unique_ptr<GpuMesh> frustum;
};

// The unit sphere with its poles on the Y axis as one strip: 12 latitude bands of 17 vertex
// pairs (16 longitude steps, the seam repeated); the joins between bands are degenerate
// triangles. Each normal is its position.
std::vector<LitVertex> SphereStripVertices();

// A bone along +Y: apex (0, 1, 0), a square ring of half-size 0.4 at y = -0.4, foot
// (0, -1, 0); eight triangles.
std::vector<LitVertex> BoneVertices();
std::vector<std::uint32_t> BoneIndices();

// A camera frustum looking along +Z as 12 segments (24 points): the near square of half-size
// 0.05 at z = 0, the far square of half-size 0.15 at z = 0.3, and the four edges joining them.
std::vector<std::array<float, 3>> FrustumLinePositions();

// Uploads all three meshes.
std::unique_ptr<PrimitiveMeshes> BuildPrimitiveMeshes();

}  // namespace quorvel
