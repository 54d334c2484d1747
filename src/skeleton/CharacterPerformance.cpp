/*
 * Makes one frame's pose on the caller's skeleton from the stored root and rotations.
 */
#include "skeleton/CharacterPerformance.h"

#include "skeleton/StoredPose.h"

namespace quorvel {

SkeletonPose CharacterPerformance::PoseAt(const Skeleton& skeleton, std::uint64_t frame) const {
  return PoseOfStoredFrame(skeleton, root, rot, frame);
}

}  // namespace quorvel
