/*
 * Draws lines, spheres and frustums with three small GLSL programs: one with a colour per vertex,
 * one with a single flat colour and one with lighting. Begin stores a pointer to the pass's frame,
 * and the draw methods take that pointer as the sign that a pass is open. DrawLine only appends to
 * CPU-side vectors, which End streams one after another through a single vertex buffer, while
 * DrawSphere and DrawFrustum issue their GL draw straight from the meshes made in Init. All of
 * them read the view-projection through the stored pointer rather than from a copy.
 */
#include "render/PrimitiveRenderer.h"

#include "core/Log.h"
#include "render/LightingShader.h"

#include <GL/glew.h>

#include <string>

namespace quorvel {
namespace {

constexpr const char* kLineVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec4 aColor;
uniform mat4 u_mvp;
out vec4 vColor;
void main() {
  vColor = aColor;
  gl_Position = u_mvp * vec4(aPos, 1.0);
}
)";

constexpr const char* kLineFragment = R"(#version 330 core
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

constexpr const char* kFlatVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(aPos, 1.0); }
)";

constexpr const char* kFlatFragment = R"(#version 330 core
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color; }
)";

// Normals go through the model matrix itself, not its inverse transpose, which holds only for
// rotation and uniform scale. DrawSphere scales uniformly, and kSolidBody normalises the result:
// with radius 0.02 a normal arrives 0.02 long.
constexpr const char* kSolidVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
uniform mat4 u_mvp;
uniform mat4 u_model;
out vec3 vNormal;
out vec3 vWorldPos;
void main() {
  vNormal = mat3(u_model) * aNormal;
  vWorldPos = (u_model * vec4(aPos, 1.0)).xyz;
  gl_Position = u_mvp * vec4(aPos, 1.0);
}
)";

// Only the tail of a fragment shader: Init passes it through LightingShaderChunk, whose result has
// to supply the version line, Shade and ToSrgb.
constexpr const char* kSolidBody = R"(
in vec3 vNormal;
in vec3 vWorldPos;
uniform vec4 u_color;
out vec4 fragColor;
void main() {
  fragColor = vec4(ToSrgb(Shade(u_color.rgb, normalize(vNormal), vWorldPos)), u_color.a);
}
)";

void WarnUninitialised(const char* method) {
  LogLine(kLogWarning) << "PrimitiveRenderer::" << method << " called without initialization.";
}

}  // namespace

bool PrimitiveRenderer::Init() {
  if (!BuildProgramOrLog(line_program_,
                         kLineVertex,
                         kLineFragment,
                         "Failed to compile PrimitiveRenderer line shader: ") ||
      !BuildProgramOrLog(flat_program_,
                         kFlatVertex,
                         kFlatFragment,
                         "Failed to compile PrimitiveRenderer flat shader: ") ||
      !BuildProgramOrLog(solid_program_,
                         kSolidVertex,
                         LightingShaderChunk(kSolidBody),
                         "Failed to compile PrimitiveRenderer solid shader: ")) {
    return false;
  }
  line_vertex_array_ = std::make_unique<VertexArray>();
  line_vertex_buffer_ = std::make_unique<VertexBuffer>();
  line_vertex_array_->Bind();
  line_vertex_buffer_->Bind();
  // A vertex array records the array buffer bound while its attributes are set, so both binds come
  // first. End can then refill the same buffer without setting the layout again.
  ApplyLineVertexLayout();
  VertexArray::Unbind();
  meshes_ = BuildPrimitiveMeshes();
  return true;
}

void PrimitiveRenderer::Begin(const SceneFrame& frame) {
  frame_ = &frame;
  line_batches_.clear();
}

void PrimitiveRenderer::DrawLine(const std::array<float, 3>& from,
                                 const std::array<float, 3>& to,
                                 const std::array<float, 3>& colour,
                                 float width) {
  // An open pass is enough here, since nothing touches GL before End; DrawSphere and DrawFrustum
  // also need the meshes.
  if (frame_ == nullptr) {
    WarnUninitialised("DrawLine");
    return;
  }
  const std::array<float, 4> rgba = {colour[0], colour[1], colour[2], 1.0f};
  // The first use of a width creates its batch. Widths 1.5, 2.0, 2.5 and 3.0 in one pass make four
  // batches, so four draws.
  std::vector<LineVertex>& batch = line_batches_[width];
  batch.push_back({from, rgba});
  batch.push_back({to, rgba});
}

void PrimitiveRenderer::DrawAxes(const std::array<float, 3>& origin, float length) {
  constexpr float kWidth = 3.0f;
  const auto along = [&origin, length](int axis) {
    std::array<float, 3> end = origin;
    end[static_cast<std::size_t>(axis)] += length;
    return end;
  };
  DrawLine(origin, along(0), {1.0f, 0.0f, 0.0f}, kWidth);
  DrawLine(origin, along(1), {0.0f, 1.0f, 0.0f}, kWidth);
  DrawLine(origin, along(2), {0.0f, 0.0f, 1.0f}, kWidth);
}

void PrimitiveRenderer::DrawSphere(const std::array<float, 3>& centre,
                                   float radius,
                                   const std::array<float, 3>& colour) {
  if (frame_ == nullptr || !meshes_) {
    WarnUninitialised("DrawSphere");
    return;
  }
  // Column-major: scale on the diagonal, translation in 12 to 14. With radius 0.02 and centre (1,
  // 2, 0), the mesh vertex (0, 1, 0) lands at (1, 2.02, 0).
  Mat4f model = IdentityMat4();
  model[0] = radius;
  model[5] = radius;
  model[10] = radius;
  model[12] = centre[0];
  model[13] = centre[1];
  model[14] = centre[2];
  Mat4f mvp;
  MultiplyMat4(mvp, frame_->view_proj, model);
  glUseProgram(solid_program_.program());
  // Spheres are small markers: a shadow on them would only hide them.
  SetLightingUniforms(solid_program_, *frame_, false);
  solid_program_.SetUniform("u_mvp", mvp);
  solid_program_.SetUniform("u_model", model);
  solid_program_.SetUniform("u_color", std::array<float, 4>{colour[0], colour[1], colour[2], 1.0f});
  meshes_->sphere->Bind();
  meshes_->sphere->Draw();
  VertexArray::Unbind();
}

void PrimitiveRenderer::DrawFrustum(const Mat4f& pose, const std::array<float, 3>& colour) {
  if (frame_ == nullptr || !meshes_) {
    WarnUninitialised("DrawFrustum");
    return;
  }
  Mat4f mvp;
  MultiplyMat4(mvp, frame_->view_proj, pose);
  glUseProgram(flat_program_.program());
  flat_program_.SetUniform("u_mvp", mvp);
  flat_program_.SetUniform("u_color", std::array<float, 4>{colour[0], colour[1], colour[2], 1.0f});
  glLineWidth(2.0f);
  meshes_->frustum->Bind();
  meshes_->frustum->Draw();
  VertexArray::Unbind();
}

void PrimitiveRenderer::End() {
  if (frame_ != nullptr && line_vertex_array_) {
    glUseProgram(line_program_.program());
    // Line ends are already in world space, so the view-projection serves as the whole matrix.
    line_program_.SetUniform("u_mvp", frame_->view_proj);
    line_vertex_array_->Bind();
    for (auto& [width, batch] : line_batches_) {
      if (batch.empty()) continue;
      line_vertex_buffer_->Bind();
      // Each batch replaces the buffer's whole store, so the draw issued for the previous width
      // keeps the data it was given.
      glBufferData(GL_ARRAY_BUFFER,
                   static_cast<GLsizeiptr>(batch.size() * sizeof(LineVertex)),
                   batch.data(),
                   GL_STREAM_DRAW);
      glLineWidth(width);
      glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(batch.size()));
      batch.clear();
    }
    VertexArray::Unbind();
  }
  // The caller's frame may be gone after this; with the pointer null, a late draw logs a warning
  // instead of reading it.
  frame_ = nullptr;
}

void PrimitiveRenderer::Release() {
  // With the meshes and the vertex array null, DrawSphere and DrawFrustum only warn and End skips
  // its draws, until Init runs again.
  meshes_.reset();
  line_vertex_buffer_.reset();
  line_vertex_array_.reset();
  line_program_.Release();
  flat_program_.Release();
  solid_program_.Release();
}

}  // namespace quorvel
