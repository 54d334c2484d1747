/*
 * Holds one animation in memory and computes a pose each time a frame is set. Construction, Seek
 * and SetEdits all go through SetToFrame, which takes the stored pose and lays the edits over it.
 */
#include "offline/TakeAnimationSource.h"

#include "takes/TakeEdits.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quorvel {
namespace {

// The skeleton, refused when null before anything is built on it.
const Skeleton& Checked(const std::shared_ptr<const Skeleton>& skeleton) {
  if (skeleton == nullptr) throw std::invalid_argument("a take source needs a skeleton");
  return *skeleton;
}

}  // namespace

// Members are built in their declared order: the edits load from the already filled path_ and
// performance_, and Checked refuses a null skeleton before pose_ dereferences it.
TakeAnimationSource::TakeAnimationSource(std::string path,
                                         CharacterPerformance performance,
                                         std::shared_ptr<const Skeleton> skeleton)
    : path_(std::move(path)),
      performance_(std::move(performance)),
      skeleton_(std::move(skeleton)),
      edits_(TakeEdits::Load(std::filesystem::path(path_), performance_)),
      hands_(Checked(skeleton_)),
      pose_(*skeleton_) {
  SetToFrame(0);
}

void TakeAnimationSource::Seek(std::uint64_t frame) { SetToFrame(frame); }

void TakeAnimationSource::SetToFrame(std::uint64_t frame) {
  const std::uint64_t n = performance_.FrameCount();
  // For an empty animation n - 1 would wrap round; with 100 frames, a seek to 250 lands on 99.
  if (n == 0) return;
  current_ = std::min(frame, n - 1);
  // Starting afresh from the stored frame keeps edits from adding up over repeated calls.
  pose_ = performance_.PoseAt(*skeleton_, current_);
  // Edits count frames in 32 bits; a longer animation keeps its last edit frame beyond that.
  const auto edit_frame = static_cast<std::int32_t>(
      std::min<std::uint64_t>(current_, std::numeric_limits<std::int32_t>::max()));
  hands_.Apply(edits_, edit_frame, pose_);
}

void TakeAnimationSource::SetEdits(EditDocument&& edits) {
  edits_ = std::move(edits);
  SetToFrame(current_);
}

}  // namespace quorvel
