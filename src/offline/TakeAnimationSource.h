// Plays one actor's character animation of a processed take with that actor's hand-shape
// edits laid over it: every pose it yields is the stored frame with the fingers of the active
// sections blended towards their hand shapes. The animation is read once; poses are computed
// only when the source is set to a frame.
//
// Thread safety: none; one thread (the post-process controller's) builds and drives a source.
#pragma once

#include "skeleton/AnimationSource.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkeletonPose.h"
#include "takes/EditDocument.h"
#include "takes/HandShapeApplier.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

class TakeAnimationSource : public AnimationSource {
 public:
  // `path` is the actor's results folder as UTF-8 (the take folder for actor 0), whose edits
  // are loaded through the animation's frame clock; `skeleton` is the standard skeleton of the
  // character's rig. Poses frame 0. Throws std::invalid_argument for a null skeleton, and lets
  // through what loading the edits, setting up the hands or posing throws.
  TakeAnimationSource(std::string path,
                      CharacterPerformance performance,
                      std::shared_ptr<const Skeleton> skeleton);

  std::int32_t Kind() const override { return 2; }
  const std::string& Path() const override { return path_; }
  double FrameRate() const override { return performance_.fps; }
  std::uint64_t FrameCount() const override { return performance_.FrameCount(); }
  std::uint64_t CurrentFrame() const override { return current_; }
  // Clamps the frame to the last one; does nothing for an animation without frames.
  void Seek(std::uint64_t frame) override;
  const SkeletonPose& Pose() const override { return pose_; }

  // Replaces the edits and poses the current frame again, so that they show at once.
  void SetEdits(EditDocument&& edits);

  const CharacterPerformance& performance() const { return performance_; }
  const std::shared_ptr<const Skeleton>& skeleton() const { return skeleton_; }
  const EditDocument& edits() const { return edits_; }

 private:
  // Seek's work, also done while constructing, when virtual calls would not dispatch.
  void SetToFrame(std::uint64_t frame);

  std::string path_;
  CharacterPerformance performance_;
  std::shared_ptr<const Skeleton> skeleton_;
  EditDocument edits_;
  HandShapeApplier hands_;
  std::uint64_t current_ = 0;
  SkeletonPose pose_;
};

}  // namespace quorvel
