#include "render/GroundContactRenderer.h"

#include "render/GpuMesh.h"
#include "render/ScopedGlCapability.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel {
namespace {

constexpr const char* kVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 u_mvp;
void main() { gl_Position = u_mvp * vec4(aPos, 1.0); }
)";

constexpr const char* kFragment = R"(#version 330 core
uniform vec4 u_color;
out vec4 fragColor;
void main() { fragColor = u_color; }
)";

// Standard joint numbers of the feet.
constexpr std::int32_t kLeftFoot = 16;
constexpr std::int32_t kRightFoot = 20;
// Weights at or below this draw no disc.
constexpr float kMinWeight = 0.01f;
constexpr float kDiscRadius_m = 0.15f;
constexpr float kAlphaPerWeight = 0.45f;
// Just above the floor, so that the disc wins the depth test against it.
constexpr float kDiscHeight_m = 0.002f;
constexpr int kDiscTriangles = 48;
constexpr float kTwoPi = 6.2831855f;

}  // namespace

bool GroundContactRenderer::Init() {
  return BuildProgramOrLog(
      program_, kVertex, kFragment, "Failed to compile GroundContactRenderer shader: ");
}

void GroundContactRenderer::Begin(const SceneCamera& camera) { camera_ = &camera; }

void GroundContactRenderer::End() { camera_ = nullptr; }

void GroundContactRenderer::Draw(const Skeleton& skeleton,
                                 const SkeletonPose& pose,
                                 const std::array<FootContact, 2>& contacts,
                                 const std::array<float, 3>& left_colour,
                                 const std::array<float, 3>& right_colour) {
  if (camera_ == nullptr) return;
  const std::array<std::int32_t, 2> feet = {kLeftFoot, kRightFoot};
  const std::array<const std::array<float, 3>*, 2> colours = {&left_colour, &right_colour};
  // Global reads rewrite the pose's caches; the caller's pose belongs to a shared view.
  SkeletonPose posed = pose;
  for (std::size_t side = 0; side < 2; ++side) {
    const float weight = contacts[side].weight;
    if (!(weight > kMinWeight)) continue;
    const auto name = skeleton.StandardNames().find(feet[side]);
    if (name == skeleton.StandardNames().end() || !skeleton.HasJoint(name->second)) continue;
    const std::int32_t joint = skeleton.JointIndex(name->second);
    // The pose does not check joint indices: a pose of a smaller skeleton lacks the foot.
    if (static_cast<std::size_t>(joint) >= posed.JointCount()) continue;
    const Eigen::Vector3d& p = posed.GlobalPosition(joint);
    DrawContactDisc(static_cast<float>(p.x()),
                    static_cast<float>(p.y()),
                    kDiscRadius_m,
                    *colours[side],
                    kAlphaPerWeight * weight);
  }
}

void GroundContactRenderer::DrawContactDisc(
    float centre_x, float centre_y, float radius, const std::array<float, 3>& colour, float alpha) {
  if (camera_ == nullptr || program_.program() == 0) return;
  std::vector<std::array<float, 3>> vertices;
  vertices.reserve(kDiscTriangles * 3);
  const auto rim = [&](int k) {
    const float theta = static_cast<float>(k) * kTwoPi / static_cast<float>(kDiscTriangles);
    return std::array<float, 3>{
        centre_x + radius * std::cos(theta), centre_y + radius * std::sin(theta), kDiscHeight_m};
  };
  for (int i = 0; i < kDiscTriangles; ++i) {
    vertices.push_back({centre_x, centre_y, kDiscHeight_m});
    vertices.push_back(rim(i));
    vertices.push_back(rim(i + 1));
  }
  // Made and deleted within the draw: at most two small discs per actor and frame.
  const std::unique_ptr<GpuMesh> mesh = MakeGpuMesh();
  UploadPositionMesh(*mesh, vertices, kMeshTriangles);

  Mat4f mvp;
  MultiplyMat4(mvp, camera_->projection, camera_->view);
  glUseProgram(program_.program());
  program_.SetUniform("u_mvp", mvp);
  program_.SetUniform("u_color", std::array<float, 4>{colour[0], colour[1], colour[2], alpha});
  {
    // Blending as found afterwards: the bones drawn later rely on it staying on.
    const ScopedGlCapability blend(GL_BLEND, true);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    mesh->Bind();
    mesh->Draw();
    glDepthMask(GL_TRUE);
  }
  VertexArray::Unbind();
}

}  // namespace quorvel
