// The live reconstruction step as the capture pipeline runs it, for tests and benchmarks: the
// actor tracker associates each frame's detections, one two-view triangulator per tracked
// person triangulates it, the body goes back to the tracker, and the frame ends with the lane
// bookkeeping.
#pragma once

#include "pipeline/perception/ActorTracker.h"
#include "pipeline/perception/TwoViewTriangulator.h"

#include <map>
#include <vector>

namespace quorvel::testing {

struct LiveStepResult {
  std::vector<ActorDetections> persons;      // as ActorTracker::Update returned them
  std::map<int32_t, ActorLane> by_track;     // each person's triangulation, by track id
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

  ActorTracker& Tracker() { return tracker_; }
  std::size_t TriangulatorCount() const { return triangulators_.size(); }

 private:
  ActorTracker tracker_;
  ReconstructionConfig reconstruction_;
  std::map<int32_t, TwoViewTriangulator> triangulators_;
};

}  // namespace quorvel::testing
