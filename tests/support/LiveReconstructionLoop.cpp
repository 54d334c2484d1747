/*
 * Wraps one frame set's detections in the records that the node reads, runs the node on them and
 * moves the lanes and labels out, so that what carries over between steps lives in the node alone.
 */
#include "support/LiveReconstructionLoop.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel::testing {

LiveReconstructionLoop::LiveReconstructionLoop(const TrackingConfig& tracking,
                                               const ReconstructionConfig& reconstruction,
                                               std::size_t lane_count)
    : node_(reconstruction, tracking, lane_count) {}

LiveStepResult LiveReconstructionLoop::Step(const BodyDetections& body,
                                            const std::vector<std::vector<HandKeypoints2D>>& hands,
                                            const std::vector<CameraData>& cameras,
                                            int64_t time_ms) {
  FrameSet frame_set;
  frame_set.ts_ms = time_ms;
  frame_set.cameras = cameras;
  FrameContext frame;
  frame.ts_ms = time_ms;
  PipelineContext context;
  // The context only points at these locals, so both must outlive Process; the results are read
  // from `frame`, which the node reaches through its pointer.
  context.frame_set = &frame_set;
  context.frame = &frame;
  context.body = body;
  context.hands = hands;
  node_.Process(context);
  return {std::move(frame.lanes), std::move(frame.keypoints2d.actors)};
}

}  // namespace quorvel::testing
