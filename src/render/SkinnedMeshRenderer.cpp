/*
 * Skins actor meshes on the GPU, lit or in flat white. Both draws take the same path:
 * GetOrCreateGpuMesh finds or uploads the vertices, ComputeBoneMatrices turns the pose into one
 * matrix per joint, and the shared vertex shader blends them into world positions. The two draws
 * share one cached upload per view id, so a pose change costs only new uniforms. Init comes before
 * either draw; the lit one also needs Begin, which stores the frame whose lights and
 * view-projection it reads.
 */
#include "render/SkinnedMeshRenderer.h"

#include "core/Log.h"
#include "render/LightingShader.h"

#include <Eigen/LU>
#include <GL/glew.h>

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// Both programs use this stage. Influences with an index outside the set matrices or without a
// positive weight are skipped. The rest are summed without renormalising, so a vertex's weights
// must add up to 1 for it to keep its place.
constexpr const char* kSkinnedVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in ivec4 aBoneIndices;
layout(location = 3) in vec4 aBoneWeights;
layout(location = 4) in float aFront;
uniform mat4 u_mvp;
uniform mat4 u_boneMatrices[128];
// How many of u_boneMatrices this draw set: the elements beyond keep an earlier draw's bones.
uniform int u_boneCount;
uniform mat3 u_normalFix;
out vec3 FragPos;
out vec3 FragNormal;
out float Front;
void main() {
  vec4 p = vec4(0.0);
  vec3 n = vec3(0.0);
  vec3 normal = u_normalFix * aNormal;
  for (int i = 0; i < 4; ++i) {
    int j = aBoneIndices[i];
    float w = aBoneWeights[i];
    if (j < 0 || j >= u_boneCount || j >= 128 || w <= 0.0) continue;
    p += w * (u_boneMatrices[j] * vec4(aPos, 1.0));
    n += w * (mat3(u_boneMatrices[j]) * normal);
  }
  FragPos = p.xyz;
  FragNormal = normalize(n);
  Front = aFront;
  gl_Position = u_mvp * p;
}
)";

// Has no version line and no Shade or ToSrgb of its own: Init passes it through
// LightingShaderChunk before compiling. Front is interpolated across a triangle, and step cuts it
// at 0.5, so the tint has a hard edge halfway between a flagged and an unflagged vertex.
constexpr const char* kLitBody = R"(
in vec3 FragPos;
in vec3 FragNormal;
in float Front;
uniform vec4 u_color;
uniform float u_twist;
uniform vec3 u_twist_color;
out vec4 fragColor;
void main() {
  vec3 albedo = mix(u_color.rgb, u_twist_color, u_twist * step(0.5, Front));
  fragColor = vec4(ToSrgb(Shade(albedo, normalize(FragNormal), FragPos)), u_color.a);
}
)";

constexpr const char* kFlatFragment = R"(#version 330 core
out vec4 fragColor;
void main() { fragColor = vec4(1.0); }
)";

// Each of the eight sampled vertices: number floor(k (n - 1) / 7), the last one at k = 7.
constexpr std::size_t kSampleCount = 8;

bool IndicesInRange(const SkinMesh& mesh) {
  const std::size_t count = mesh.vertices.size();
  return std::all_of(mesh.indices.begin(), mesh.indices.end(), [count](std::uint32_t index) {
    return index < count;
  });
}

// Keeps the mesh's vertex order, because its indices are uploaded unchanged. The front flag
// depends only on bind data, so it is worked out once here and not at each draw.
std::vector<SkinnedVertex> GpuVertices(const SkinMesh& mesh) {
  std::vector<SkinnedVertex> vertices;
  vertices.reserve(mesh.vertices.size());
  for (const SkinVertex& vertex : mesh.vertices) {
    SkinnedVertex& out = vertices.emplace_back();
    out.position = {vertex.position.x(), vertex.position.y(), vertex.position.z()};
    out.normal = {vertex.normal.x(), vertex.normal.y(), vertex.normal.z()};
    out.bone_indices = vertex.joints;
    out.bone_weights = vertex.weights;
    out.front = FrontFlag(vertex, mesh.inverse_bind_matrices);
  }
  return vertices;
}

// Sets the bone matrices of the program in use, and how many of them this draw set.
void SetBoneMatrices(ShaderProgram& program, std::vector<Mat4f> bones) {
  if (bones.size() > kMaxSkinningBones) bones.resize(kMaxSkinningBones);
  program.SetUniform("u_boneMatrices", bones);
  program.SetUniform("u_boneCount", static_cast<int>(bones.size()));
}

}  // namespace

float FrontFlag(const SkinVertex& vertex, const std::vector<Eigen::Matrix4d>& inverse_binds) {
  std::size_t slot = 0;
  for (std::size_t k = 1; k < vertex.weights.size(); ++k) {
    if (vertex.weights[k] > vertex.weights[slot]) slot = k;
  }
  const std::int32_t joint = vertex.joints[slot];
  if (joint < 0 || static_cast<std::size_t>(joint) >= inverse_binds.size()) return 0.0f;
  // A normal is a direction, so only the 3x3 part applies and the translation is left out. The
  // length test below comes first, so a zero vector is never divided.
  const Eigen::Vector3d v = inverse_binds[static_cast<std::size_t>(joint)].topLeftCorner<3, 3>() *
                            vertex.normal.cast<double>();
  const double length = v.norm();
  return length > 1e-9 && v.z() / length > 0.6 ? 1.0f : 0.0f;
}

// The bone matrices already contain S, so the shader applies this matrix first and S after it. For
// S = diag(2, 1, 1) the Gram matrix is diag(4, 1, 1) and its inverse diag(0.25, 1, 1); S times
// that is diag(0.5, 1, 1), the inverse transpose that normals need.
std::array<float, 9> NormalFix(const Eigen::Matrix3f& mesh_transform) {
  const Eigen::Matrix3f gram = mesh_transform.transpose() * mesh_transform;
  Eigen::Matrix3f fix = Eigen::Matrix3f::Identity();
  if (std::fabs(gram.determinant()) > 1e-12f) fix = gram.inverse();
  std::array<float, 9> out{};
  Eigen::Map<Eigen::Matrix3f>(out.data()) = fix;
  return out;
}

std::vector<Mat4f> ComputeBoneMatrices(const SkinMesh& mesh,
                                       const SkeletonPose& pose,
                                       const Eigen::Matrix3f& mesh_transform) {
  const std::size_t count = mesh.inverse_bind_matrices.size();
  // The pose does not check joint indices: a mesh of another skeleton would read past it.
  if (count == 0 || count > pose.JointCount()) return {};
  // Global reads rewrite the pose's caches; the caller's pose belongs to a shared view.
  SkeletonPose posed = pose;
  Eigen::Matrix4d widened = Eigen::Matrix4d::Identity();
  widened.topLeftCorner<3, 3>() = mesh_transform.cast<double>();
  std::vector<Mat4f> bones(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Read from the right: the bind position goes into the joint's space, is reshaped there by the
    // mesh transform, and is then carried into the world by the pose. Another order would apply
    // the mesh transform about a different origin.
    const Eigen::Matrix4d bone =
        posed.GlobalMatrix(static_cast<std::int32_t>(i)) * widened * mesh.inverse_bind_matrices[i];
    Eigen::Map<Eigen::Matrix4f>(bones[i].data()) = bone.cast<float>();
  }
  return bones;
}

SkinnedMeshRenderer::MeshSignature SkinnedMeshRenderer::MeshSignature::Of(const SkinMesh& mesh) {
  MeshSignature signature;
  signature.mesh = &mesh;
  signature.vertex_count = mesh.vertices.size();
  signature.index_count = mesh.indices.size();
  // Without vertices, the size minus one below would wrap around to a huge index.
  if (mesh.vertices.empty()) return signature;
  const std::size_t last = mesh.vertices.size() - 1;
  for (std::size_t k = 0; k < kSampleCount; ++k) {
    // Multiplying before dividing spreads the samples: 15 vertices give 0, 2, 4 and so on to 14.
    // With fewer than eight vertices some are sampled twice: three give 0, 0, 0, 0, 1, 1, 1, 2.
    const Eigen::Vector3f& p = mesh.vertices[k * last / (kSampleCount - 1)].position;
    for (int axis = 0; axis < 3; ++axis) signature.samples[k * 3 + axis] = p[axis];
  }
  return signature;
}

// The flat program is built only if the lit one succeeded, so one failed Init logs one error.
bool SkinnedMeshRenderer::Init() {
  return BuildProgramOrLog(skinned_program_,
                           kSkinnedVertex,
                           LightingShaderChunk(kLitBody),
                           "Failed to compile SkinnedMeshRenderer shader: ") &&
         BuildProgramOrLog(flat_program_,
                           kSkinnedVertex,
                           kFlatFragment,
                           "Failed to compile SkinnedMeshRenderer flat shader: ");
}

void SkinnedMeshRenderer::Begin(const SceneFrame& frame) { frame_ = &frame; }

void SkinnedMeshRenderer::End() { frame_ = nullptr; }

// The returned pointer is owned by the cache and lasts until the id's entry is rebuilt or Shutdown
// clears it. Other ids being added does not move the mesh, since the entry holds it by pointer.
const GpuMesh* SkinnedMeshRenderer::GetOrCreateGpuMesh(const ActorRenderView& view,
                                                       const SkinMesh& mesh) {
  const MeshSignature signature = MeshSignature::Of(mesh);
  const auto found = gpu_meshes_.find(view.id);
  if (found != gpu_meshes_.end() && found->second.signature == signature) {
    return found->second.gpu_mesh.get();
  }
  // An index beyond the vertices would make the GPU read outside the vertex buffer.
  if (!IndicesInRange(mesh)) return nullptr;
  // The new mesh is uploaded before the entry is touched; assigning it then destroys the id's
  // previous GPU copy.
  std::unique_ptr<GpuMesh> gpu_mesh = MakeGpuMesh();
  UploadSkinnedMesh(*gpu_mesh, GpuVertices(mesh), mesh.indices);
  GpuMeshEntry& entry = gpu_meshes_[view.id];
  entry.signature = signature;
  entry.gpu_mesh = std::move(gpu_mesh);
  return entry.gpu_mesh.get();
}

// The member pointer picks which flag to test and set, so both problems share this code. A changed
// signature resets both flags, and the new mesh can be reported afresh.
bool SkinnedMeshRenderer::FirstReport(const std::string& id,
                                      const SkinMesh& mesh,
                                      bool LoggedProblems::*problem) {
  const MeshSignature signature = MeshSignature::Of(mesh);
  LoggedProblems& logged = logged_problems_[id];
  if (!(logged.signature == signature)) logged = LoggedProblems{signature};
  if (logged.*problem) return false;
  logged.*problem = true;
  return true;
}

void SkinnedMeshRenderer::Draw(const ActorRenderView& view,
                               const SkinMesh& mesh,
                               const SkeletonPose& pose,
                               const std::array<float, 3>& colour,
                               const TwistTint& twist,
                               const Eigen::Matrix3f& mesh_transform) {
  if (frame_ == nullptr) {
    LogLine(kLogWarning) << "SkinnedMeshRenderer::Draw called without Begin.";
    return;
  }
  if (skinned_program_.program() == 0) {
    LogLine(kLogWarning) << "SkinnedMeshRenderer::Draw called without initialization.";
    return;
  }
  // Each problem is logged once per view and mesh: the view is drawn every frame in every
  // Scene window, and the rotating log would lose everything else.
  const GpuMesh* gpu_mesh = GetOrCreateGpuMesh(view, mesh);
  if (gpu_mesh == nullptr) {
    if (FirstReport(view.id, mesh, &LoggedProblems::no_gpu_mesh)) {
      LogLine(kLogError) << "Failed to get or create GPU mesh for skeleton.";
    }
    return;
  }
  std::vector<Mat4f> bones = ComputeBoneMatrices(mesh, pose, mesh_transform);
  if (bones.empty()) {
    if (FirstReport(view.id, mesh, &LoggedProblems::no_bone_matrices)) {
      LogLine(kLogError) << "Failed to compute bone matrices for skeleton.";
    }
    return;
  }
  // The program must be in use before any uniform is set, as the setters act on the current
  // program.
  glUseProgram(skinned_program_.program());
  SetLightingUniforms(skinned_program_, *frame_, true);
  // The skinned positions are already in the world: no model matrix.
  skinned_program_.SetUniform("u_mvp", frame_->view_proj);
  skinned_program_.SetUniform("u_color",
                              std::array<float, 4>{colour[0], colour[1], colour[2], 1.0f});
  skinned_program_.SetUniform("u_twist", twist.enabled ? 1.0f : 0.0f);
  // Without the tint both colours are the same, and u_twist is 0 as well.
  skinned_program_.SetUniform("u_twist_color", twist.enabled ? twist.colour : colour);
  SetBoneMatrices(skinned_program_, std::move(bones));
  skinned_program_.SetUniform("u_normalFix", NormalFix(mesh_transform));
  gpu_mesh->Bind();
  gpu_mesh->DrawIndexedTriangles();
  VertexArray::Unbind();
}

// Leaves u_normalFix unset, because the flat fragment stage reads no normal.
void SkinnedMeshRenderer::DrawFlat(const ActorRenderView& view,
                                   const SkinMesh& mesh,
                                   const SkeletonPose& pose,
                                   const Mat4f& matrix,
                                   const Eigen::Matrix3f& mesh_transform) {
  if (flat_program_.program() == 0) return;
  const GpuMesh* gpu_mesh = GetOrCreateGpuMesh(view, mesh);
  if (gpu_mesh == nullptr) return;
  std::vector<Mat4f> bones = ComputeBoneMatrices(mesh, pose, mesh_transform);
  if (bones.empty()) return;
  glUseProgram(flat_program_.program());
  flat_program_.SetUniform("u_mvp", matrix);
  SetBoneMatrices(flat_program_, std::move(bones));
  gpu_mesh->Bind();
  gpu_mesh->DrawIndexedTriangles();
  VertexArray::Unbind();
}

// The programs stay built, so a later draw would upload its mesh again.
void SkinnedMeshRenderer::Shutdown() { gpu_meshes_.clear(); }

}  // namespace quorvel
