/*
 * Builds one frame's pose from the stored root positions and rotations.
 */
#include "skeleton/ActorPerformance.h"

#include "skeleton/StoredPose.h"

namespace quorvel {

SkeletonPose ActorPerformance::PoseAt(std::uint64_t frame) const {
  return PoseOfStoredFrame(skeleton, root, rot, frame);
}

}  // namespace quorvel
