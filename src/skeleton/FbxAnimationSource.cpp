/*
 * Maps unsigned frame numbers onto the signed times and counts of an imported FBX scene, which
 * holds all playback state.
 */
#include "skeleton/FbxAnimationSource.h"

#include <limits>
#include <stdexcept>

namespace quorvel {

FbxAnimationSource::FbxAnimationSource(std::unique_ptr<ImportedFbxScene> scene)
    : scene_(std::move(scene)) {
  if (scene_ == nullptr) throw std::invalid_argument("an FBX clip needs an imported scene");
}

std::uint64_t FbxAnimationSource::FrameCount() const {
  return scene_->frame_count > 0 ? static_cast<std::uint64_t>(scene_->frame_count) : 0;
}

std::uint64_t FbxAnimationSource::CurrentFrame() const {
  // Counted from the span's start: at 30 fps, a clip starting at 1 s and standing at 2 s is on
  // frame 30. A time before the start gives 0.
  const std::int64_t frames =
      (scene_->current_time - scene_->span_start).GetFrameCount(scene_->time_mode);
  return frames > 0 ? static_cast<std::uint64_t>(frames) : 0;
}

void FbxAnimationSource::Seek(std::uint64_t frame) {
  // Frames beyond the signed range saturate (the time saturates there anyway).
  const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  scene_->SampleFrame(static_cast<std::int64_t>(frame > limit ? limit : frame));
}

}  // namespace quorvel
