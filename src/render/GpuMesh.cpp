/*
 * Moves vertex data into static buffers and records in a vertex array how to read it, so that a
 * draw needs only that array bound. The mesh uploads share one order: bind the vertex array, fill
 * the vertex buffer, fill the index buffer if there is one, set the attributes, unbind. Lit and
 * position meshes then draw through Draw, from the stored kind, count and indexed flag; skinned
 * meshes draw through DrawIndexedTriangles, from the index buffer's own count.
 */
#include "render/GpuMesh.h"

#include <GL/glew.h>

#include <cstddef>

namespace quorvel {
namespace {

// One float attribute of `components` at byte `offset` of a vertex of `stride` bytes.
void FloatAttribute(GLuint location, GLint components, GLsizei stride, std::size_t offset) {
  glEnableVertexAttribArray(location);
  // The vertex array records the buffer bound to GL_ARRAY_BUFFER at this call, so the vertex
  // buffer must be bound before any attribute is set.
  glVertexAttribPointer(
      location, components, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offset));
}

// Leaves the vertex buffer bound, which the FloatAttribute calls after it depend on.
void UploadVertices(const GpuMesh& mesh, const void* data, std::size_t bytes) {
  mesh.vertex_buffer.Bind();
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
}

GLenum ModeOf(int kind) {
  switch (kind) {
    case kMeshLines:
      return GL_LINES;
    case kMeshLineStrip:
      return GL_LINE_STRIP;
    case kMeshTriangleStrip:
      return GL_TRIANGLE_STRIP;
    default:
      return GL_TRIANGLES;
  }
}

}  // namespace

void GpuMesh::Bind() const { vertex_array.Bind(); }

void GpuMesh::Draw() const {
  const GLenum mode = ModeOf(kind);
  if (indexed) {
    // With an element buffer bound, the null pointer is a byte offset: drawing starts at the first
    // index.
    glDrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT, nullptr);
  } else {
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
  }
}

// Takes the count from the index buffer because UploadSkinnedMesh leaves `count` alone; on a new
// skinned mesh Draw would use 0.
void GpuMesh::DrawIndexedTriangles() const {
  glDrawElements(
      GL_TRIANGLES, static_cast<GLsizei>(index_buffer.count()), GL_UNSIGNED_INT, nullptr);
}

std::unique_ptr<GpuMesh> MakeGpuMesh() { return std::make_unique<GpuMesh>(); }

void UploadLitMesh(GpuMesh& mesh,
                   std::span<const LitVertex> vertices,
                   std::span<const std::uint32_t> indices,
                   int kind) {
  mesh.kind = kind;
  mesh.indexed = !indices.empty();
  // Four vertices with six indices give 6; the same four without indices give 4.
  mesh.count = mesh.indexed ? indices.size() : vertices.size();
  mesh.vertex_array.Bind();
  UploadVertices(mesh, vertices.data(), vertices.size_bytes());
  // Must run while the mesh's vertex array is bound, since that array stores the element buffer
  // binding.
  if (mesh.indexed) mesh.index_buffer.Upload(indices.data(), indices.size(), GL_STATIC_DRAW);
  FloatAttribute(0, 3, sizeof(LitVertex), offsetof(LitVertex, position));
  FloatAttribute(1, 3, sizeof(LitVertex), offsetof(LitVertex, normal));
  VertexArray::Unbind();
}

void UploadPositionMesh(GpuMesh& mesh, std::span<const std::array<float, 3>> positions, int kind) {
  mesh.kind = kind;
  mesh.indexed = false;
  mesh.count = positions.size();
  mesh.vertex_array.Bind();
  UploadVertices(mesh, positions.data(), positions.size_bytes());
  FloatAttribute(0, 3, sizeof(positions[0]), 0);
  VertexArray::Unbind();
}

void UploadSkinnedMesh(GpuMesh& mesh,
                       std::span<const SkinnedVertex> vertices,
                       std::span<const std::uint32_t> indices) {
  mesh.vertex_array.Bind();
  UploadVertices(mesh, vertices.data(), vertices.size_bytes());
  mesh.index_buffer.Upload(indices.data(), indices.size(), GL_STATIC_DRAW);
  constexpr GLsizei kStride = sizeof(SkinnedVertex);
  FloatAttribute(0, 3, kStride, offsetof(SkinnedVertex, position));
  FloatAttribute(1, 3, kStride, offsetof(SkinnedVertex, normal));
  glEnableVertexAttribArray(2);
  glVertexAttribIPointer(
      2, 4, GL_INT, kStride, reinterpret_cast<const void*>(offsetof(SkinnedVertex, bone_indices)));
  FloatAttribute(3, 4, kStride, offsetof(SkinnedVertex, bone_weights));
  FloatAttribute(4, 1, kStride, offsetof(SkinnedVertex, front));
  VertexArray::Unbind();
}

void ApplyLineVertexLayout() {
  FloatAttribute(0, 3, sizeof(LineVertex), offsetof(LineVertex, position));
  FloatAttribute(1, 4, sizeof(LineVertex), offsetof(LineVertex, colour));
}

}  // namespace quorvel
