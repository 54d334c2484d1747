/*
 * Derives edited copies of a character animation, leaving the source untouched: one function
 * rewrites finger rotations from the edit document, the other slices the per-frame lists to the
 * used range. The document is addressed by frame index, so baking has to come before cutting;
 * afterwards index 0 would no longer be the take's first frame.
 */
#include "takes/BakedEdits.h"

#include "takes/HandShapeApplier.h"

#include <algorithm>
#include <limits>

namespace quorvel {
namespace {

// Keeps the half-open range from first to end: with n = 10, first = 2 and end = 5, entries 2, 3
// and 4 remain. A list whose length is not n has no entry per frame and stays whole.
template <typename T>
void Cut(std::vector<T>& list, std::size_t n, std::size_t first, std::size_t end) {
  if (list.size() != n) return;
  list = std::vector<T>(list.begin() + static_cast<std::ptrdiff_t>(first),
                        list.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

CharacterPerformance ApplyTakeEdits(const CharacterPerformance& animation,
                                    const EditDocument& document,
                                    const Skeleton& skeleton) {
  CharacterPerformance result = animation;
  HandShapeApplier applier(skeleton);
  std::vector<int> fingers;
  for (int hand : {0, 1}) {
    const std::vector<int>& joints = applier.Hand(hand).joints;
    fingers.insert(fingers.end(), joints.begin(), joints.end());
  }
  for (std::size_t i = 0; i < animation.FrameCount(); ++i) {
    SkeletonPose pose = animation.PoseAt(skeleton, i);
    applier.Apply(document, static_cast<std::int32_t>(i), pose);
    std::vector<Eigen::Quaterniond>& rotations = result.rot[i];
    // Only finger joints are copied back, so the rest of the posed skeleton never replaces stored
    // rotations.
    for (int joint : fingers) {
      // A frame may hold fewer rotations than the skeleton has joints; fingers beyond its end are
      // skipped.
      if (static_cast<std::size_t>(joint) < rotations.size()) {
        rotations[static_cast<std::size_t>(joint)] = pose.LocalRotation(joint);
      }
    }
  }
  return result;
}

CharacterPerformance CropToEditRange(const CharacterPerformance& animation,
                                     const EditDocument& document) {
  const std::size_t n = animation.FrameCount();
  // UsedFrames takes a 32-bit count, so a larger frame count is clamped instead of wrapping.
  const auto count = static_cast<std::int32_t>(
      std::min<std::size_t>(n, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  const auto [first, end] = document.UsedFrames(count);
  CharacterPerformance result = animation;
  if (first == 0 && static_cast<std::size_t>(end) == n) return result;
  const auto f = static_cast<std::size_t>(first);
  const auto e = static_cast<std::size_t>(end);
  // All cuts use n from the source, because the result's own lists shrink as they are cut.
  Cut(result.frame, n, f, e);
  Cut(result.ts_ms, n, f, e);
  Cut(result.observed, n, f, e);
  Cut(result.root, n, f, e);
  Cut(result.rot, n, f, e);
  return result;
}

}  // namespace quorvel
