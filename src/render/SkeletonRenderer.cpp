/*
 * Draws bones by stretching one shared bone mesh between two joint positions. Init must succeed
 * first; Begin then stores the camera that each draw reads, and End clears it. DrawSkeleton turns
 * a pose into pairs of world positions and passes each pair to DrawBone, which builds the model
 * matrix and draws the mesh twice, filled and as lines.
 */
#include "render/SkeletonRenderer.h"

#include "core/Log.h"

#include <Eigen/Geometry>
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

constexpr const char* kBoneVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(aPos, 1.0); }
)";

constexpr const char* kBoneFragment = R"(#version 330 core
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color; }
)";

// Bones shorter than this have no direction to build their frame from.
constexpr float kMinBoneLength_m = 1e-4f;
// A bone's radius parameter per metre of its length.
constexpr float kRadiusPerLength = 0.2f;
constexpr float kFillAlpha = 0.7f;
constexpr float kEdgeShade = 0.3f;
constexpr float kEdgeWidth_px = 1.2f;

void WarnUninitialised(const char* method) {
  LogLine(kLogWarning) << "SkeletonRenderer::" << method << " called without initialization.";
}

}  // namespace

// The meshes are made only once the program is built, so after a failed first Init meshes_ stays
// null and the draws stop at their guard.
bool SkeletonRenderer::Init() {
  if (!BuildProgramOrLog(bone_program_,
                         kBoneVertex,
                         kBoneFragment,
                         "Failed to compile SkeletonRenderer bone shader: ")) {
    return false;
  }
  meshes_ = BuildPrimitiveMeshes();
  return true;
}

void SkeletonRenderer::Begin(const SceneCamera& camera) { camera_ = &camera; }

void SkeletonRenderer::End() { camera_ = nullptr; }

void SkeletonRenderer::DrawSkeleton(const Skeleton& skeleton,
                                    const SkeletonPose& pose,
                                    const std::array<float, 3>& colour) {
  if (camera_ == nullptr || !meshes_) {
    WarnUninitialised("DrawSkeleton");
    return;
  }
  // Global reads rewrite the pose's caches; the caller's pose belongs to a shared view.
  SkeletonPose posed = pose;
  // The pose does not check joint indices: a pose of a smaller skeleton covers fewer joints.
  const std::size_t count = std::min(skeleton.JointCount(), posed.JointCount());
  // Captures the local copy by reference, so the global transforms cached by one read can serve
  // the next.
  const auto position = [&posed](std::int32_t joint) {
    const Eigen::Vector3f p = posed.GlobalPosition(joint).cast<float>();
    return std::array<float, 3>{p.x(), p.y(), p.z()};
  };
  for (std::size_t joint = 0; joint < count; ++joint) {
    const std::int32_t parent = skeleton.JointAt(joint).parent;
    if (parent < 0) continue;
    const std::array<float, 3> from = position(parent);
    const std::array<float, 3> to = position(static_cast<std::int32_t>(joint));
    const float length = std::hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
    // A 0.5 m bone gets radius 0.1, so long bones look proportionally thicker than short ones.
    DrawBone(from, to, colour, kRadiusPerLength * length);
  }
}

void SkeletonRenderer::DrawBone(const std::array<float, 3>& from,
                                const std::array<float, 3>& to,
                                const std::array<float, 3>& colour,
                                float radius) {
  if (camera_ == nullptr || !meshes_) {
    WarnUninitialised("DrawBone");
    return;
  }
  const Eigen::Vector3f a(from[0], from[1], from[2]);
  const Eigen::Vector3f b(to[0], to[1], to[2]);
  const Eigen::Vector3f d = b - a;
  const float length = d.norm();
  if (length < kMinBoneLength_m) return;
  // The bone mesh runs along its +Y from apex (0, -1, 0) to apex (0, 1, 0).
  const Eigen::Vector3f y = d / length;
  // The cross product with a parallel reference would be zero and could not be normalised. A bone
  // within about 8 degrees of vertical therefore uses X: y = (0, 1, 0) gives x = (0, 0, -1) and z
  // = (1, 0, 0).
  const Eigen::Vector3f reference =
      std::fabs(y.y()) > 0.99f ? Eigen::Vector3f::UnitX() : Eigen::Vector3f::UnitY();
  const Eigen::Vector3f x = y.cross(reference).normalized();
  const Eigen::Vector3f z = x.cross(y).normalized();
  Eigen::Matrix4f model = Eigen::Matrix4f::Identity();
  model.block<3, 1>(0, 0) = x * radius;
  // The mesh is 2 units long on Y, so half the length scales it to the full bone. With the
  // midpoint as translation, local (0, -1, 0) lands on a and (0, 1, 0) on b.
  model.block<3, 1>(0, 1) = y * (length / 2.0f);
  model.block<3, 1>(0, 2) = z * radius;
  model.block<3, 1>(0, 3) = (a + b) / 2.0f;
  Mat4f model_matrix;
  Eigen::Map<Eigen::Matrix4f>(model_matrix.data()) = model;
  Mat4f view_model;
  MultiplyMat4(view_model, camera_->view, model_matrix);
  Mat4f mvp;
  MultiplyMat4(mvp, camera_->projection, view_model);

  glUseProgram(bone_program_.program());
  bone_program_.SetUniform("u_mvp", mvp);
  const GpuMesh& mesh = *meshes_->bone;
  mesh.Bind();
  // The fill is blended: the pipeline keeps blending on.
  bone_program_.SetUniform("u_color",
                           std::array<float, 4>{colour[0], colour[1], colour[2], kFillAlpha});
  mesh.Draw();
  bone_program_.SetUniform(
      "u_color",
      std::array<float, 4>{
          colour[0] * kEdgeShade, colour[1] * kEdgeShade, colour[2] * kEdgeShade, 1.0f});
  // Polygon mode is global GL state: it goes back to fill after the edges, or later draws would
  // come out as wireframes.
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  glLineWidth(kEdgeWidth_px);
  mesh.Draw();
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  VertexArray::Unbind();
}

// With meshes_ null, later draws only log the warning until Init runs again.
void SkeletonRenderer::Release() { meshes_.reset(); }

}  // namespace quorvel
