#include "skeleton/RigFloor.h"

#include "skeleton/SkeletonPose.h"

#include <algorithm>

namespace quorvel {

std::optional<double> LowestSkinHeight(const SkinMesh& mesh) {
  std::optional<double> lowest;
  for (const SkinVertex& vertex : mesh.vertices) {
    const double z = vertex.position.z();
    if (!lowest || z < *lowest) lowest = z;
  }
  return lowest;
}

double RigFloorHeight(const Skeleton& skeleton) {
  std::optional<double> lowest = skeleton.RestSkinLowest();
  if (!lowest) {
    SkeletonPose rest(skeleton);
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      const double z = rest.GlobalPosition(static_cast<std::int32_t>(j)).z();
      if (!lowest || z < *lowest) lowest = z;
    }
  }
  // Exactly 0 for a rig on its origin, so that its solve is unchanged to the bit.
  if (!lowest || *lowest >= -kRigFloorTolerance) return 0.0;
  return *lowest;
}

}  // namespace quorvel
