// The first node of every actor lane: smooths the lane's 3D body with a streaming trajectory
// fit against all cameras' 2D detections, and delays what belongs to the frame (hands, time
// and, for lane 0, the images and 2D keypoints) by the fit's lag, so that later nodes and the
// user see one frame. It measures the camera frame rate from the frame times, opens the stream
// for that rate and opens it again when the rate moves by more than 15 %.
//
// While it has no fitted frame (measuring the rate, filling the lag) it empties the lane's
// body and hands and sets the stop flag, so the lane's later nodes do not run in that step.
//
// Thread safety: none; one node per lane, run on the capture controller's thread.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/nodes/PipeNode.h"

#include <cstdint>
#include <deque>
#include <memory>

namespace quorvel {

// Frames per second from consecutive frame times in milliseconds: (n - 1) * 1000 / (last -
// first); 30 with fewer than two times or when the last is not after the first.
double MeasureFrameRate(const std::deque<std::int64_t>& times_ms);

class StreamingFitNode : public PipeNode {
 public:
  explicit StreamingFitNode(const StreamingFitConfig& settings);
  ~StreamingFitNode() override;

  void Process(PipelineContext& context) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel
