/*
 * Builds a seeded random skin around a skeleton's rest pose and deforms it by a pose.
 * SyntheticSkin scatters vertices about the joints, weights them to close relatives in the
 * hierarchy and stores the matrices of InverseBindMatrices, which DeformSkin later multiplies with
 * a pose's global matrices. Vertex joint numbers, inverse bind matrices and pose joints share one
 * joint order, so a mesh needs a pose with the same joint layout.
 */
#include "support/SyntheticSkin.h"

#include <algorithm>
#include <random>

namespace quorvel::testing {

std::vector<Eigen::Matrix4d> InverseBindMatrices(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  std::vector<Eigen::Matrix4d> inverses;
  for (std::size_t i = 0; i < skeleton.JointCount(); ++i) {
    inverses.push_back(rest.GlobalMatrix(static_cast<std::int32_t>(i)).inverse());
  }
  return inverses;
}

SkinMesh SyntheticSkin(const Skeleton& skeleton,
                       std::uint32_t seed,
                       const std::function<bool(int)>& skinned,
                       int per_joint) {
  // Turns down -1, a missing parent, grandparent or child, before the callback can see it.
  const auto accepts = [&](int joint) { return joint >= 0 && (!skinned || skinned(joint)); };
  const int n = static_cast<int>(skeleton.JointCount());
  std::vector<int> first_child(static_cast<std::size_t>(n), -1);
  // Counting down lets the lowest-numbered child write last and win: of children 4 and 9, joint 9
  // is stored first and then replaced by 4.
  for (int i = n - 1; i >= 0; --i) {
    const int p = skeleton.JointAt(static_cast<std::size_t>(i)).parent;
    if (p >= 0) first_child[static_cast<std::size_t>(p)] = i;
  }

  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> offset(-0.03, 0.03);
  std::uniform_real_distribution<float> share(0.05f, 1.0f);
  SkeletonPose rest(skeleton);
  SkinMesh mesh;
  for (int joint = 0; joint < n; ++joint) {
    if (!accepts(joint)) continue;
    const int parent = skeleton.JointAt(static_cast<std::size_t>(joint)).parent;
    const int grandparent =
        parent < 0 ? -1 : skeleton.JointAt(static_cast<std::size_t>(parent)).parent;
    std::vector<int> candidates = {joint};
    for (const int other : {parent, grandparent, first_child[static_cast<std::size_t>(joint)]}) {
      if (accepts(other)) candidates.push_back(other);
    }
    for (int v = 0; v < per_joint; ++v) {
      SkinVertex vertex;
      const Eigen::Vector3d p =
          rest.GlobalPosition(joint) + Eigen::Vector3d(offset(rng), offset(rng), offset(rng));
      vertex.position = p.cast<float>();
      vertex.normal = Eigen::Vector3d(offset(rng), offset(rng), 0.05).normalized().cast<float>();
      // A prefix of the shuffled candidates holds distinct joints without a check for repeats; the
      // vertex's own joint may fall outside it.
      std::shuffle(candidates.begin(), candidates.end(), rng);
      const std::size_t count =
          1 + std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(rng);
      float sum = 0.0f;
      for (std::size_t k = 0; k < count; ++k) {
        vertex.joints[k] = candidates[k];
        vertex.weights[k] = share(rng);
        sum += vertex.weights[k];
      }
      // Each share is at least 0.05, so the sum is not zero; shares 0.2 and 0.6 become 0.25 and
      // 0.75.
      for (std::size_t k = 0; k < count; ++k) vertex.weights[k] /= sum;
      mesh.vertices.push_back(vertex);
    }
  }
  // Up to two vertices at the end can stay without a triangle: 8 vertices give 2 triangles.
  for (std::uint32_t i = 0; i + 2 < mesh.vertices.size(); i += 3) {
    mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
  }
  mesh.inverse_bind_matrices = InverseBindMatrices(skeleton);
  return mesh;
}

std::vector<Eigen::Vector3d> DeformSkin(const SkinMesh& mesh, SkeletonPose& pose) {
  // In the rest pose each product is the identity up to rounding, so vertices whose weights sum to
  // 1 stay in place.
  std::vector<Eigen::Matrix4d> skinning;
  for (std::size_t i = 0; i < mesh.inverse_bind_matrices.size(); ++i) {
    skinning.push_back(pose.GlobalMatrix(static_cast<std::int32_t>(i)) *
                       mesh.inverse_bind_matrices[i]);
  }
  std::vector<Eigen::Vector3d> out;
  out.reserve(mesh.vertices.size());
  for (const SkinVertex& vertex : mesh.vertices) {
    const Eigen::Vector4d p(vertex.position.x(), vertex.position.y(), vertex.position.z(), 1.0);
    Eigen::Vector4d sum = Eigen::Vector4d::Zero();
    for (std::size_t k = 0; k < vertex.joints.size(); ++k) {
      // A negative joint number marks an unused influence and must not reach the array index
      // below.
      if (vertex.joints[k] < 0) continue;
      sum += static_cast<double>(vertex.weights[k]) *
             (skinning[static_cast<std::size_t>(vertex.joints[k])] * p);
    }
    out.push_back(sum.head<3>());
  }
  return out;
}

}  // namespace quorvel::testing
