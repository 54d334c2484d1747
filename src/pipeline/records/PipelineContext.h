// What every pipeline node and every transition predicate sees during one step: the frame set
// and the frame being built, the session state of the graph being run, the actor model of the
// lane being run, the input stages' scratch lists, the lane index and the stop flag.
//
// Built by the step on the controller's stack with empty scratch, lane 0 and stop clear, and
// gone when the step returns. Thread safety: none; one step runs on one thread.
#pragma once

#include "pipeline/records/EstimatedPose.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/FrameSet.h"
#include "pipeline/records/Keypoints.h"
#include "pipeline/records/PersonBox.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

class ActorModel;
struct SessionState;

class PipelineContext {
 public:
  const FrameSet* frame_set = nullptr;
  FrameContext* frame = nullptr;
  // The owning pipeline's own state, and while an actor lane runs, that lane's state.
  SessionState* session = nullptr;
  // The model of the lane being run; null outside lanes and for a lane without a model.
  const ActorModel* actor_model = nullptr;

  // Scratch of the input stages.
  // Person boxes of all cameras, camera after camera; box_counts[c] of them belong to camera c.
  std::vector<PersonBox> boxes;
  std::vector<std::int32_t> box_counts;
  // Per camera, one whole-body pose per box.
  std::vector<std::vector<EstimatedPose>> poses;
  // Per camera, per person the 26 body keypoints and the hands.
  std::vector<std::vector<std::vector<Keypoint2D>>> body;
  std::vector<std::vector<HandKeypoints2D>> hands;

  // The lane being run; 0 outside lanes.
  std::size_t lane = 0;
  // Set by a node to end its state's node list for this step.
  bool stop = false;

  // The frame's record of the current lane. When the frame has none at that index, the lanes
  // grow to exactly one more than the index with empty lanes, keeping the existing entries, so
  // a lane node never fails for lack of a lane record.
  ActorLane& Lane() {
    std::vector<ActorLane>& lanes = frame->lanes;
    if (lanes.size() <= lane) lanes.resize(lane + 1);
    return lanes[lane];
  }
};

}  // namespace quorvel
