/*
 * Turns the meshes of an imported FBX scene into one triangle mesh for a prop that moves as a
 * rigid whole. ImportPropMesh imports the scene and hands it to ReadPropMesh, which goes through
 * the meshes under the FBX lock, places each corner in scene space and looks up its normal through
 * CornerNormal. Every corner becomes a vertex of its own, so the triangle indices are positions in
 * the growing vertex list. A mesh without a normal layer gets flat normals computed from its
 * polygons.
 */
#include "skeleton/PropImport.h"

#include "platform/fbx/LayerElementNormal.h"
#include "platform/fbx/Mesh.h"
#include "skeleton/FbxLock.h"
#include "skeleton/FbxSceneReading.h"

#include <optional>

namespace quorvel {
namespace {

// The normal value of one corner. The slot follows the element's mapping: the control point,
// the corner, the polygon, or the one value of the whole mesh; other mappings give none. (A
// mapping by polygon or for the whole mesh has fewer values than corners, so counting corners
// there would read past its values.)
std::optional<Eigen::Vector3d> CornerNormal(const fbx::LayerElementNormal& normals,
                                            int control_point,
                                            std::size_t corner,
                                            int polygon) {
  switch (normals.GetMappingMode()) {
    case fbx::MappingMode::kByControlPoint:
      return normals.ValueAt(static_cast<std::size_t>(control_point)).head<3>();
    case fbx::MappingMode::kByPolygonVertex:
      return normals.ValueAt(corner).head<3>();
    case fbx::MappingMode::kByPolygon:
      return normals.ValueAt(static_cast<std::size_t>(polygon)).head<3>();
    case fbx::MappingMode::kAllSame:
      return normals.ValueAt(0).head<3>();
    default:
      return std::nullopt;
  }
}

}  // namespace

SkinMesh ImportPropMesh(const std::string& path) {
  const ImportedFbxScene scene(path);
  SkinMesh mesh;
  ReadPropMesh(scene, mesh);
  return mesh;
}

void ReadPropMesh(const ImportedFbxScene& scene, SkinMesh& out) {
  // The lock is a plain std::mutex, so a caller that already holds it must not call this function.
  std::lock_guard<std::mutex> lock(FbxSdkMutex());
  out = SkinMesh{};
  out.inverse_bind_matrices.push_back(Eigen::Matrix4d::Identity());
  std::vector<const fbx::Mesh*> meshes;
  CollectMeshes(scene.scene->GetRootNode(), meshes);
  for (const fbx::Mesh* mesh : meshes) {
    const fbx::Node* node = mesh->GetNode(0);
    if (node == nullptr) continue;
    fbx::AMatrix geometric;
    // The geometric transform belongs to this node's own mesh and is not inherited by child nodes.
    // It is multiplied on the right so that it reaches the points before the node's world
    // transform does.
    geometric.SetTRS(
        node->GetGeometricTranslation(), node->GetGeometricRotation(), node->GetGeometricScaling());
    const fbx::AMatrix world = node->EvaluateGlobalTransform(fbx::Time::Infinite()) * geometric;
    fbx::AMatrix linear = world;
    linear.SetT(Eigen::Vector3d::Zero());
    // Normals need the inverse transpose, or uneven scaling would tilt them off the surface: with
    // scale (2, 1, 1) the direction (1, 1, 0) becomes (0.5, 1, 0).
    const fbx::AMatrix normal_matrix = linear.Inverse().Transpose();
    const fbx::LayerElementNormal* normals = mesh->GetElementNormal(0);
    // Counts corners across the whole mesh, including those of polygons with fewer than three,
    // because normals mapped by corner are stored in that running order.
    std::size_t corner = 0;
    for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
      const std::size_t first = out.vertices.size();
      const int n = mesh->GetPolygonSize(p);
      for (int c = 0; c < n; ++c, ++corner) {
        const int point = mesh->GetPolygonVertex(p, c);
        SkinVertex v;
        v.position = (scene.unit_factor * world.MultT(mesh->GetControlPointAt(point).head<3>()))
                         .cast<float>();
        if (normals != nullptr) {
          if (const auto value = CornerNormal(*normals, point, corner, p)) {
            const Eigen::Vector3f turned = normal_matrix.MultT(*value).cast<float>();
            const float length = turned.norm();
            if (length > 1e-9f) v.normal = turned / length;
          }
        }
        v.joints = {0, -1, -1, -1};
        v.weights = {1.0f, 0.0f, 0.0f, 0.0f};
        out.vertices.push_back(v);
      }
      if (n < 3) continue;
      if (normals == nullptr) {
        const Eigen::Vector3f a = out.vertices[first].position;
        const Eigen::Vector3f b = out.vertices[first + 1].position;
        const Eigen::Vector3f c = out.vertices[first + 2].position;
        const Eigen::Vector3f face = (b - a).cross(c - a);
        if (face.norm() > 1e-12f) {
          for (std::size_t k = first; k < out.vertices.size(); ++k) {
            out.vertices[k].normal = face.normalized();
          }
        }
      }
      // A polygon of n corners gives n - 2 triangles around its first corner: a quad starting at
      // vertex 8 gives 8, 9, 10 and 8, 10, 11.
      for (int k = 1; k + 1 < n; ++k) {
        out.indices.push_back(static_cast<std::uint32_t>(first));
        out.indices.push_back(static_cast<std::uint32_t>(first + static_cast<std::size_t>(k)));
        out.indices.push_back(static_cast<std::uint32_t>(first + static_cast<std::size_t>(k) + 1));
      }
    }
  }
}

}  // namespace quorvel
