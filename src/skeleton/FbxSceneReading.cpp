/*
 * Turns an imported FBX scene into the application's own skeleton and one merged skin mesh. The
 * node walk comes first, because the skin reader looks up each cluster's link among its joints by
 * name. Each mesh then goes through two steps with the same `base`: points, normals and triangles
 * are appended in file units, and the skin step adds weights and moves those same vertices into
 * the rest pose in metres. Several meshes share one vertex array, each owning the range that
 * starts at its `base`.
 */
#include "skeleton/FbxSceneReading.h"

#include "core/Log.h"
#include "platform/fbx/Cluster.h"
#include "platform/fbx/Deformer.h"
#include "platform/fbx/NodeAttribute.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// A normal divided by its length; 0 when it has none to divide by.
Eigen::Vector3f Normalised(const Eigen::Vector3f& n) {
  const float length = n.norm();
  return length > 1e-12f ? Eigen::Vector3f(n / length) : Eigen::Vector3f::Zero();
}

Eigen::Vector3f ToFloat(const Eigen::Vector3d& v) { return v.cast<float>(); }

// One joint's pull on one control point, with the weight as the file gives it; weights are
// normalised only after the four-slot cut.
struct Influence {
  std::int32_t joint;
  float weight;
};

}  // namespace

void ReadSkeletonNodes(ImportedFbxScene& scene, const fbx::Node* node, std::int32_t parent_index) {
  const fbx::NodeAttribute* attribute = node->GetNodeAttribute();
  if (attribute != nullptr && attribute->GetAttributeType() == fbx::AttributeType::kSkeleton) {
    const Eigen::Matrix4d local =
        scene.EvaluateJointLocal(node, parent_index, fbx::Time::Infinite());
    // The joint and its node are added together, so that joint i of the skeleton is always
    // `joint_nodes[i]`. EvaluateJointLocal finds the parent's node through that index, which is
    // why a parent must be stored before its children are visited.
    scene.skeleton.AddJoint(node->GetName(), parent_index, local);
    scene.joint_nodes.push_back(node);
    // Children now hang from this joint. A node that is no skeleton leaves the index alone, so its
    // joints attach to the nearest joint above: joint 0, plain node, joint gives the last one
    // parent 0.
    parent_index = static_cast<std::int32_t>(scene.skeleton.JointCount()) - 1;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) {
    ReadSkeletonNodes(scene, node->GetChild(i), parent_index);
  }
}

Eigen::Matrix4d RigidPart(const fbx::AMatrix& m) {
  Eigen::Matrix3d axes;
  // Row i of the FBX matrix holds the image of axis i, which becomes column i here, where matrices
  // multiply column vectors. An axis of zero length stays zero instead of turning into NaN.
  for (int i = 0; i < 3; ++i) {
    Eigen::Vector3d axis = m.GetRow(i).head<3>();
    const double length = axis.norm();
    if (length > 0) axis /= length;
    axes.col(i) = axis;
  }
  Eigen::Matrix4d rigid = Eigen::Matrix4d::Identity();
  rigid.topLeftCorner<3, 3>() = QuaternionFromRotationBlock(axes).toRotationMatrix();
  rigid.topRightCorner<3, 1>() = m.GetT();
  return rigid;
}

void CollectMeshes(const fbx::Node* node, std::vector<const fbx::Mesh*>& out) {
  for (int i = 0; i < node->GetNodeAttributeCount(); ++i) {
    const fbx::NodeAttribute* attribute = node->GetNodeAttributeByIndex(i);
    if (attribute->GetAttributeType() == fbx::AttributeType::kMesh) {
      out.push_back(static_cast<const fbx::Mesh*>(attribute));
    }
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectMeshes(node->GetChild(i), out);
}

void ReadSkinMesh(ImportedFbxScene& scene, const fbx::Mesh* mesh, std::size_t base) {
  if (mesh == nullptr) {
    LogLine(kLogInfo) << "No mesh found in FBX file.";
    return;
  }
  std::vector<SkinVertex>& vertices = scene.mesh.vertices;
  const auto point_count = static_cast<std::size_t>(mesh->GetControlPointsCount());
  // `base` must be the vertex count before this mesh; a smaller value would overwrite or cut off
  // the vertices of earlier meshes.
  vertices.resize(base + point_count);
  for (std::size_t i = 0; i < point_count; ++i) {
    vertices[base + i].position = mesh->GetControlPoints()[i].head<3>().cast<float>();
  }

  if (const fbx::LayerElementNormal* normals = mesh->GetElementNormal(0)) {
    if (normals->GetMappingMode() == fbx::MappingMode::kByPolygonVertex) {
      // Normals stored per polygon corner are averaged per control point, as a vertex holds only
      // one. `corner` runs on across polygons because the layer is indexed by corner over the
      // whole mesh. Corners with (1,0,0) and (0,1,0) average to (0.5,0.5,0), which normalises to
      // about (0.707,0.707,0).
      std::vector<Eigen::Vector3f> sums(point_count, Eigen::Vector3f::Zero());
      std::vector<int> counts(point_count, 0);
      std::size_t corner = 0;
      for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
        for (int c = 0; c < mesh->GetPolygonSize(p); ++c, ++corner) {
          const auto point = static_cast<std::size_t>(mesh->GetPolygonVertex(p, c));
          sums[point] += normals->ValueAt(corner).head<3>().cast<float>();
          ++counts[point];
        }
      }
      for (std::size_t i = 0; i < point_count; ++i) {
        if (counts[i] > 0) {
          vertices[base + i].normal = Normalised(sums[i] / static_cast<float>(counts[i]));
        }
      }
    } else if (normals->GetMappingMode() == fbx::MappingMode::kByControlPoint) {
      for (std::size_t i = 0; i < point_count; ++i) {
        vertices[base + i].normal = normals->ValueAt(i).head<3>().cast<float>();
      }
    }
  }

  for (int p = 0; p < mesh->GetPolygonCount(); ++p) {
    const int n = mesh->GetPolygonSize(p);
    // Fans the polygon around its corner 0: a quad gives 0,1,2 and 0,2,3, and a polygon of fewer
    // than three corners gives nothing.
    for (int k = 1; k + 1 < n; ++k) {
      for (const int corner : {0, k, k + 1}) {
        scene.mesh.indices.push_back(static_cast<std::uint32_t>(
            base + static_cast<std::size_t>(mesh->GetPolygonVertex(p, corner))));
      }
    }
  }
}

void ReadSkinWeights(ImportedFbxScene& scene, const fbx::Mesh* mesh, std::size_t base) {
  if (mesh == nullptr) {
    LogLine(kLogInfo) << "No mesh found in FBX file.";
    return;
  }
  if (mesh->GetDeformerCount(fbx::DeformerType::kSkin) == 0) return;
  const auto* skin = static_cast<const fbx::Skin*>(mesh->GetDeformer(0, fbx::DeformerType::kSkin));
  // The first cluster's mesh placement stands for the whole mesh; the bind check below compares
  // the other clusters with it.
  fbx::AMatrix mesh_bind;
  if (skin->GetClusterCount() > 0) mesh_bind = skin->GetCluster(0)->GetTransformMatrix();

  std::vector<SkinVertex>& vertices = scene.mesh.vertices;
  const auto point_count = static_cast<std::size_t>(mesh->GetControlPointsCount());
  auto in_mesh = [&](int index) {
    return index >= 0 && static_cast<std::size_t>(index) < point_count;
  };

  // Influences as met, cluster by cluster; each vertex keeps its four largest weights.
  std::vector<std::vector<Influence>> met(point_count);
  for (int c = 0; c < skin->GetClusterCount(); ++c) {
    const fbx::Cluster* cluster = skin->GetCluster(c);
    const fbx::Node* link = cluster->GetLink();
    if (link == nullptr) continue;
    if (!scene.skeleton.HasJoint(link->GetName())) {
      LogLine(kLogWarning) << "Joint not found: " << link->GetName();
      continue;
    }
    const std::int32_t joint = scene.skeleton.JointIndex(link->GetName());
    for (int m = 0; m < cluster->GetControlPointIndicesCount(); ++m) {
      const auto weight = static_cast<float>(cluster->GetControlPointWeights()[m]);
      const int index = cluster->GetControlPointIndices()[m];
      // An index outside the mesh would write past `met`, so it is dropped along with negligible
      // weights.
      if (weight < 1e-5f || !in_mesh(index)) continue;
      met[static_cast<std::size_t>(index)].push_back({joint, weight});
    }
  }
  for (std::size_t i = 0; i < point_count; ++i) {
    std::vector<Influence>& influences = met[i];
    if (influences.size() > 4) {
      // The four largest, ties in the order met; then back into the order met.
      std::vector<std::size_t> order(influences.size());
      // Sorts positions rather than influences, so the order met can be restored. Weights 0.1,
      // 0.4, 0.05, 0.2, 0.25 sort to positions 1,4,3,0,2; the cut drops position 2, and the second
      // sort leaves 0.1, 0.4, 0.2, 0.25.
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return influences[a].weight > influences[b].weight;
      });
      order.resize(4);
      std::sort(order.begin(), order.end());
      std::vector<Influence> kept;
      for (const std::size_t k : order) kept.push_back(influences[k]);
      influences = std::move(kept);
    }
    SkinVertex& v = vertices[base + i];
    for (std::size_t slot = 0; slot < influences.size(); ++slot) {
      v.joints[slot] = influences[slot].joint;
      v.weights[slot] = influences[slot].weight;
    }
  }

  for (std::size_t i = base; i < vertices.size(); ++i) {
    SkinVertex& v = vertices[i];
    float sum = 0;
    for (int slot = 0; slot < 4; ++slot) {
      if (v.joints[static_cast<std::size_t>(slot)] >= 0)
        sum += v.weights[static_cast<std::size_t>(slot)];
    }
    // A vertex without any influence is left as it is, since dividing by its zero sum would give
    // NaN.
    if (sum <= 0) continue;
    for (int slot = 0; slot < 4; ++slot) {
      if (v.joints[static_cast<std::size_t>(slot)] >= 0)
        v.weights[static_cast<std::size_t>(slot)] /= sum;
    }
  }

  // Bind check: a skin bound in another pose than the links' rest transforms, or with meshes
  // bound at different places, is re-posed by blending the clusters' matrices.
  bool repose = false;
  // The entry of a cluster without a link is never filled, so the summing loop further down has to
  // skip the same clusters.
  std::vector<Eigen::Matrix4d> cluster_matrices(static_cast<std::size_t>(skin->GetClusterCount()));
  for (int c = 0; c < skin->GetClusterCount(); ++c) {
    const fbx::Cluster* cluster = skin->GetCluster(c);
    if (cluster->GetLink() == nullptr) continue;
    const fbx::AMatrix link_bind = cluster->GetTransformLinkMatrix();
    const fbx::AMatrix cluster_bind = cluster->GetTransformMatrix();
    const fbx::AMatrix global = cluster->GetLink()->EvaluateGlobalTransform(fbx::Time::Infinite());
    // The move from the link's bind placement to its rest placement, the identity when both agree.
    // A link bound at x = 10 and resting at x = 12, unrotated, gives a shift of 2 along x.
    const fbx::AMatrix delta = global * link_bind.Inverse();
    cluster_matrices[static_cast<std::size_t>(c)] = (delta * cluster_bind).matrix();
    // The tolerance applies to each matrix element. A single cluster beyond it switches the whole
    // mesh to blending.
    if (((delta.matrix() - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff() > 1e-6) ||
        ((cluster_bind.matrix() - mesh_bind.matrix()).cwiseAbs().maxCoeff() > 1e-6)) {
      repose = true;
    }
  }
  std::vector<Eigen::Matrix4d> matrix_sums;
  std::vector<double> weight_sums;
  if (repose) {
    matrix_sums.assign(point_count, Eigen::Matrix4d::Zero());
    weight_sums.assign(point_count, 0.0);
    // Blends over the file's full weights, including those the four-slot cut left out, so the rest
    // position does not depend on which influences were kept.
    for (int c = 0; c < skin->GetClusterCount(); ++c) {
      const fbx::Cluster* cluster = skin->GetCluster(c);
      if (cluster->GetLink() == nullptr) continue;
      for (int m = 0; m < cluster->GetControlPointIndicesCount(); ++m) {
        const int index = cluster->GetControlPointIndices()[m];
        const double weight = cluster->GetControlPointWeights()[m];
        if (!in_mesh(index) || !(weight > 0)) continue;
        matrix_sums[static_cast<std::size_t>(index)] +=
            weight * cluster_matrices[static_cast<std::size_t>(c)];
        weight_sums[static_cast<std::size_t>(index)] += weight;
      }
    }
  }

  // Applied last, because the bind and cluster matrices work in file units: with a factor of 0.01,
  // a height of 180 becomes 1.8 metres.
  const double unit = scene.unit_factor;
  for (std::size_t i = base; i < vertices.size(); ++i) {
    SkinVertex& v = vertices[i];
    const std::size_t point = i - base;
    const Eigen::Vector3d p = v.position.cast<double>();
    const Eigen::Vector3d n = v.normal.cast<double>();
    if (repose && weight_sums[point] > 0) {
      // Dividing by the sum makes this a weighted mean even when the file's weights do not add up
      // to 1: weights 1 and 3 count as 0.25 and 0.75.
      const Eigen::Matrix4d a = matrix_sums[point] / weight_sums[point];
      v.position = ToFloat(unit * (a.topLeftCorner<3, 3>() * p + a.topRightCorner<3, 1>()));
      // The inverse transpose keeps normals perpendicular to the surface when the blend scales
      // unevenly or shears. The unit factor is not needed, as normalising removes any length.
      const Eigen::Matrix3d normal_matrix = a.topLeftCorner<3, 3>().inverse().transpose();
      v.normal = Normalised(ToFloat(normal_matrix * n));
    } else {
      // Also taken in a re-posed mesh by points that no linked cluster weights, which have no
      // blend to follow.
      v.position = ToFloat(unit * mesh_bind.MultT(p));
      v.normal = Normalised(ToFloat(mesh_bind.matrix().topLeftCorner<3, 3>() * n));
    }
  }
}

}  // namespace quorvel
