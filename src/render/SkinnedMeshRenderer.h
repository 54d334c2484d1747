// The characters of the 3D view: an actor's skinned mesh posed by its skeleton pose, skinned on
// the GPU with up to four joint influences per vertex. The lit program draws the surface in a
// flat colour with the frame's lights and shadows, optionally tinting the surfaces that faced
// their dominant bone's +z at bind time (the twist view, which shows how limbs are twisted).
// The flat program draws the same skinned geometry in white through a given matrix, for the
// shadow map and the outline masks.
//
// One GPU copy of each view's mesh is kept, keyed by the view's id, and rebuilt when the mesh
// behind the id changes (another object, other counts, or other sampled positions).
//
// Skinning: a vertex is the weighted sum of (global pose transform x mesh transform x inverse
// bind matrix) of its joints applied to its bind position; matrices are column-major, computed
// in doubles and uploaded as floats. Joints without an inverse bind matrix move no vertex.
//
// GUI thread only, with the context current; Shutdown runs before the context goes, the
// programs go with the object.
#pragma once

#include "pipeline/records/ActorRenderView.h"
#include "render/GpuMesh.h"
#include "render/Mat4.h"
#include "render/SceneFrame.h"
#include "render/ShaderProgram.h"
#include "skeleton/SkeletonPose.h"
#include "skeleton/SkinMesh.h"

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// The most joints the skinning shader holds matrices for; joints from here on move nothing.
inline constexpr std::size_t kMaxSkinningBones = 128;

// The twist view's tint of one draw.
struct TwistTint {
  // RGB 0 to 1, display values.
  std::array<float, 3> colour = {0.0f, 0.0f, 0.0f};
  bool enabled = false;
};

// 1 when the vertex's normal faced its dominant joint's +z at bind time (within about 53
// degrees: the normal in the joint's bind space has z / length above 0.6), else 0. The
// dominant slot has the largest weight, the lower slot on a tie; a dominant joint without an
// inverse bind matrix, or a zero normal, gives 0.
float FrontFlag(const SkinVertex& vertex, const std::vector<Eigen::Matrix4d>& inverse_binds);

// The matrix that keeps skinned normals perpendicular under a mesh transform S: the inverse of
// the Gram matrix S^T S, or the identity when that is singular (|det| at most 1e-12).
// Column-major.
std::array<float, 9> NormalFix(const Eigen::Matrix3f& mesh_transform);

// One matrix per inverse bind matrix of the mesh: the pose's global transform of that joint x
// the mesh transform (widened to 4x4) x the inverse bind matrix. Empty for a mesh without
// inverse bind matrices, and for a pose with fewer joints than the mesh has matrices (they do
// not belong together).
std::vector<Mat4f> ComputeBoneMatrices(const SkinMesh& mesh,
                                       const SkeletonPose& pose,
                                       const Eigen::Matrix3f& mesh_transform);

class SkinnedMeshRenderer {
 public:
  // Builds the lit and the flat program. False after logging "Failed to compile
  // SkinnedMeshRenderer shader: " (or "... flat shader: ") with the stage and the driver's log.
  bool Init();
  // Starts the lit drawing of a pass with `frame`, which must outlive End.
  void Begin(const SceneFrame& frame);
  void End();

  // Draws the mesh lit with the frame's lights, receiving its shadows, in `colour` (RGB 0 to 1)
  // with the twist tint. Outside Begin/End it logs "SkinnedMeshRenderer::Draw called without
  // Begin." (before Init "... called without initialization.") and draws nothing. A mesh that
  // cannot be uploaded (an index beyond its vertices) logs "Failed to get or create GPU mesh for
  // skeleton.", one whose bones cannot be computed "Failed to compute bone matrices for skeleton.";
  // each is logged once per view id until the view's mesh changes, and the view is skipped.
  void Draw(const ActorRenderView& view,
            const SkinMesh& mesh,
            const SkeletonPose& pose,
            const std::array<float, 3>& colour,
            const TwistTint& twist,
            const Eigen::Matrix3f& mesh_transform);
  // Draws the mesh in white through `matrix` (world to clip), with no lighting; needs no Begin.
  // Problems (no Init included) draw nothing, silently.
  void DrawFlat(const ActorRenderView& view,
                const SkinMesh& mesh,
                const SkeletonPose& pose,
                const Mat4f& matrix,
                const Eigen::Matrix3f& mesh_transform);
  // Releases every cached GPU mesh.
  void Shutdown();

  // The GPU copy of `mesh` for the view's id, uploaded now when the id has none or its mesh
  // changed; null when the mesh has an index beyond its vertices (nothing is cached then).
  const GpuMesh* GetOrCreateGpuMesh(const ActorRenderView& view, const SkinMesh& mesh);

 private:
  // What tells a changed mesh from the one an entry was built from, without reading every
  // vertex: its address, its counts and the positions of eight vertices spread over it. A NaN
  // sample never compares equal, so such a mesh is rebuilt at every draw.
  struct MeshSignature {
    static MeshSignature Of(const SkinMesh& mesh);
    bool operator==(const MeshSignature& other) const = default;

    const SkinMesh* mesh = nullptr;
    std::size_t vertex_count = 0;
    std::size_t index_count = 0;
    std::array<float, 24> samples{};
  };

  struct GpuMeshEntry {
    MeshSignature signature;
    std::unique_ptr<GpuMesh> gpu_mesh;
  };

  // The draw problems already logged for a view id, for the mesh they were logged with.
  struct LoggedProblems {
    MeshSignature signature;
    bool no_gpu_mesh = false;
    bool no_bone_matrices = false;
  };

  // True the first time `problem` happens for the view's id and this mesh: the caller logs.
  bool FirstReport(const std::string& id, const SkinMesh& mesh, bool LoggedProblems::*problem);

  ShaderProgram skinned_program_;
  ShaderProgram flat_program_;
  std::unordered_map<std::string, GpuMeshEntry> gpu_meshes_;
  std::unordered_map<std::string, LoggedProblems> logged_problems_;
  // The current pass's frame; null outside Begin/End.
  const SceneFrame* frame_ = nullptr;
};

}  // namespace quorvel
