// The capture pipeline's times as the status bar shows them: the latest frame's total, the
// smoothed time of each stage and of the whole frame, and how many frames were slow. The GUI
// draws faster than the pipeline produces, so one frame record shown in several GUI frames is
// taken in once.
//
// Thread safety: main thread only; the frame records it reads are immutable.
#pragma once

#include "pipeline/records/FrameContext.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class PipelineTimings {
 public:
  // Each new time moves an average by this share of the difference.
  static constexpr float kSmoothing = 1.0f / 30.0f;

  struct StageAverage {
    std::string name;
    float average_ms = 0.0f;
  };

  // Takes in `frame`'s times unless it is null or the record taken in last. An average that is
  // exactly 0 (a first time) becomes the new time itself.
  void TakeIn(const std::shared_ptr<const FrameContext>& frame);

  // "Pipeline <total> ms" with `frame`'s total (0 without a frame); while hovered, a tooltip
  // of the smoothed stage times, the rest as "other" and the total; then, once any frame was
  // slow, "(<n> slow)" in the warning colour with its own tooltip.
  void Draw(const FrameContext* frame) const;

  std::size_t slow_frames() const { return slow_frames_; }
  float average_total_ms() const { return average_total_ms_; }
  // In the order each stage was first seen.
  const std::vector<StageAverage>& stages() const { return stages_; }

 private:
  // Held weakly, so that the record's address cannot be reused by a later one while it is the
  // one compared against; never read.
  std::weak_ptr<const FrameContext> last_frame_;
  std::size_t slow_frames_ = 0;
  std::vector<StageAverage> stages_;
  float average_total_ms_ = 0.0f;
};

}  // namespace quorvel
