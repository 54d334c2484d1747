// A mesh on the GPU: a vertex array with its vertex buffer, an optional index buffer and the
// primitive kind it draws as; and the vertex layouts that the scene renderers upload.
//
// Meshes are uploaded once (static buffers) and drawn through their vertex array, with no
// per-draw attribute set-up. GUI thread only, with the context current from creation to
// destruction.
#pragma once

#include "render/IndexBuffer.h"
#include "render/VertexArray.h"
#include "render/VertexBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quorvel {

// Primitive kinds of a mesh; any other value draws as triangles.
inline constexpr int kMeshTriangles = 0;
inline constexpr int kMeshLines = 1;
inline constexpr int kMeshLineStrip = 2;
inline constexpr int kMeshTriangleStrip = 3;

// The lit-mesh layout: location 0 aPos, location 1 aNormal.
struct LitVertex {
  std::array<float, 3> position;
  std::array<float, 3> normal;
};
static_assert(sizeof(LitVertex) == 24);

// The skinned-mesh layout: location 0 aPos, 1 aNormal, 2 aBoneIndices (read as integers),
// 3 aBoneWeights, 4 aFront.
struct SkinnedVertex {
  std::array<float, 3> position;
  std::array<float, 3> normal;
  std::array<std::int32_t, 4> bone_indices;
  std::array<float, 4> bone_weights;
  float front;
};
static_assert(sizeof(SkinnedVertex) == 60);

// The line-vertex layout of the batched lines: location 0 aPos, location 1 aColor (RGBA).
struct LineVertex {
  std::array<float, 3> position;
  std::array<float, 4> colour;
};
static_assert(sizeof(LineVertex) == 28);

struct GpuMesh {
  // Binds the vertex array; the caller binds before drawing.
  void Bind() const;
  // Draws `count` indices (indexed) or vertices (not indexed) as `kind`.
  void Draw() const;
  // Draws every index of the index buffer as triangles, whatever the kind and count.
  void DrawIndexedTriangles() const;

  // Destroyed in reverse order: index buffer, vertex buffer, vertex array.
  VertexArray vertex_array;
  VertexBuffer vertex_buffer;
  IndexBuffer index_buffer;
  int kind = kMeshTriangles;
  // The index count when indexed, else the vertex count.
  std::size_t count = 0;
  bool indexed = false;
};

// A new mesh with all three GL names generated: kind triangles, count 0, not indexed.
std::unique_ptr<GpuMesh> MakeGpuMesh();

// Uploads positions with normals and, when `indices` is not empty, the indices (both static),
// sets the lit-mesh layout and stores kind, count and whether the mesh is indexed.
void UploadLitMesh(GpuMesh& mesh,
                   std::span<const LitVertex> vertices,
                   std::span<const std::uint32_t> indices,
                   int kind);

// Uploads positions (static) in the position-mesh layout (location 0 aPos), not indexed, and
// stores kind and count.
void UploadPositionMesh(GpuMesh& mesh, std::span<const std::array<float, 3>> positions, int kind);

// Uploads skinned vertices and indices (static) and sets the skinned-mesh layout. Kind, count
// and the indexed flag stay as they were: skinned meshes draw with DrawIndexedTriangles.
void UploadSkinnedMesh(GpuMesh& mesh,
                       std::span<const SkinnedVertex> vertices,
                       std::span<const std::uint32_t> indices);

// Sets the line-vertex attributes of the bound vertex array from the bound GL_ARRAY_BUFFER,
// for the line batches that are streamed every pass.
void ApplyLineVertexLayout();

}  // namespace quorvel
