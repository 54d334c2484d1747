// The last input stage: turns the frame's per-camera 2D persons into per-actor 3D keypoints in
// the frame's lane records. It groups the detections of all cameras into actors, either by
// following the recorded actor labels of a replayed cache or by running the live tracker,
// triangulates each group with a triangulator of its own, keeps the tracker and the
// triangulators in step, and writes each lane's status, time, body and hands. A lane's status
// here only says that an actor occupies it; the lanes node makes it final.
//
// Group keys: a tracker track id (0 or greater), or for recorded labels of lane i, -1 - i. A
// triangulator lives while its track lives; one for recorded labels until the node ends. A
// frame set with fewer than two cameras leaves all of this untouched.
//
// Thread safety: none; it runs on the capture controller's thread with its pipeline.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/nodes/PipeNode.h"
#include "pipeline/perception/ActorTracker.h"
#include "pipeline/perception/TwoViewTriangulator.h"
#include "pipeline/records/Keypoints2DFrame.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quorvel {

class ReconstructNode : public PipeNode {
 public:
  ReconstructNode(const ReconstructionConfig& reconstruction,
                  const TrackingConfig& tracking,
                  std::size_t actor_count);

  // Reads the frame set's cameras, the frame's time and actor labels, and the context's bodies
  // and hands; writes the frame's lanes and, when tracking, its actor labels. Never stops the
  // frame. Errors of the tracker or the triangulation propagate.
  void Process(PipelineContext& context) override;

  // The tracker, for the lanes' expected bone lengths set between frames.
  ActorTracker& Tracker() { return tracker_; }
  // The keys of the live triangulators, in ascending order.
  std::vector<std::int32_t> TriangulatorKeys() const;

 private:
  // Per camera, the index of the person of that camera that belongs to the group, or -1.
  struct Group {
    std::int32_t key = 0;
    std::vector<std::int32_t> persons;
  };

  std::vector<Group> LabelGroups(const Keypoints2DFrame& keypoints) const;

  ReconstructionConfig reconstruction_;
  std::size_t actor_count_;
  bool follow_recorded_actors_;
  ActorTracker tracker_;
  // One per lane: set the first time recorded labels show that lane's actor, never cleared.
  std::vector<bool> seen_;
  std::map<std::int32_t, std::unique_ptr<TwoViewTriangulator>> triangulators_;
};

}  // namespace quorvel
