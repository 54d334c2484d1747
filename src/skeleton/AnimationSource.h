// Something that plays back an animation frame by frame: a number of frames at a frame rate,
// set to a frame with Seek and then yielding a SkeletonPose. The post-process player drives it;
// an imported FBX clip (FbxAnimationSource) and a processed take implement it.
//
// Thread safety: one source is driven by one thread at a time (the thread of the player or job
// that owns it); the reference from Pose() is not read while another thread seeks.
#pragma once

#include "skeleton/SkeletonPose.h"

#include <cstdint>
#include <string>

namespace quorvel {

class AnimationSource {
 public:
  virtual ~AnimationSource() = default;
  // 1 for an imported FBX file, 2 for a processed take.
  virtual std::int32_t Kind() const = 0;
  // What the source was opened from, as UTF-8: the FBX file as opened, or the actor's results
  // folder of a take.
  virtual const std::string& Path() const = 0;
  virtual double FrameRate() const = 0;
  virtual std::uint64_t FrameCount() const = 0;
  // The frame last set by Seek.
  virtual std::uint64_t CurrentFrame() const = 0;
  // Poses the source at a frame.
  virtual void Seek(std::uint64_t frame) = 0;
  // The pose of the current frame; valid for the source's lifetime, showing the latest Seek.
  virtual const SkeletonPose& Pose() const = 0;
};

}  // namespace quorvel
