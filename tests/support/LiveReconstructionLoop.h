// The live reconstruction step as the capture pipeline runs it, for tests and benchmarks: one
// frame set's 2D bodies and hands go through the pipeline's ReconstructNode (the actor tracker,
// one two-view triangulator per tracked person, the lane bookkeeping) and come out as the
// frame's actor lanes and detection labels.
#pragma once

#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/records/ActorLane.h"

#include <cstdint>
#include <vector>

namespace quorvel::testing {

struct LiveStepResult {
  std::vector<ActorLane> lanes;              // one per lane, as the node wrote them
  std::vector<std::vector<int32_t>> labels;  // per camera, per detection, the lane or -1
};

class LiveReconstructionLoop {
 public:
  LiveReconstructionLoop(const TrackingConfig& tracking,
                         const ReconstructionConfig& reconstruction,
                         std::size_t lane_count);

  // One frame set. `hands` may be empty (no hand detections).
  LiveStepResult Step(const BodyDetections& body,
                      const std::vector<std::vector<HandKeypoints2D>>& hands,
                      const std::vector<CameraData>& cameras,
                      int64_t time_ms);

  ActorTracker& Tracker() { return node_.Tracker(); }
  std::size_t TriangulatorCount() const { return node_.TriangulatorKeys().size(); }

 private:
  ReconstructNode node_;
};

}  // namespace quorvel::testing
