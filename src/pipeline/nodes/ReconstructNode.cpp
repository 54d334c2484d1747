/*
 * Each frame passes through grouping, triangulation and lane filling, with results held by group
 * key in between. Labels or the tracker decide the groups, and both paths share the triangulation
 * loop. When tracking, the order matters: the tracker's update makes the groups, each
 * reconstructed body goes back to its track, and then the tracker advances before stale
 * triangulators are dropped and lanes are read.
 */
#include "pipeline/nodes/ReconstructNode.h"

#include "pipeline/records/PipelineContext.h"

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

// Lane 0 gives -1 and lane 2 gives -3, so label keys never meet track ids in the shared
// triangulator map.
std::int32_t LabelKey(std::size_t lane) { return -1 - static_cast<std::int32_t>(lane); }

}  // namespace

ReconstructNode::ReconstructNode(const ReconstructionConfig& reconstruction,
                                 const TrackingConfig& tracking,
                                 std::size_t actor_count)
    : reconstruction_(reconstruction),
      actor_count_(actor_count),
      follow_recorded_actors_(tracking.follow_recorded_actors),
      tracker_(tracking, actor_count),
      seen_(actor_count, false) {}

std::vector<std::int32_t> ReconstructNode::TriangulatorKeys() const {
  std::vector<std::int32_t> keys;
  for (const auto& entry : triangulators_) keys.push_back(entry.first);
  return keys;
}

std::vector<ReconstructNode::Group> ReconstructNode::LabelGroups(
    const Keypoints2DFrame& keypoints) const {
  std::vector<Group> groups;
  for (std::size_t lane = 0; lane < actor_count_; ++lane) {
    Group group{LabelKey(lane), std::vector<std::int32_t>(keypoints.actors.size(), -1)};
    bool any = false;
    for (std::size_t c = 0; c < keypoints.actors.size(); ++c) {
      const std::vector<std::int32_t>& labels = keypoints.actors[c];
      // The first match wins when a label repeats: labels {1, 0, 1} give person 0 for lane 1.
      const auto first = std::find(labels.begin(), labels.end(), static_cast<std::int32_t>(lane));
      if (first == labels.end()) continue;
      group.persons[c] = static_cast<std::int32_t>(first - labels.begin());
      any = true;
    }
    if (any) groups.push_back(std::move(group));
  }
  return groups;
}

void ReconstructNode::Process(PipelineContext& context) {
  FrameContext& frame = *context.frame;
  const std::vector<CameraData>& cameras = context.frame_set->cameras;
  // Resetting before the camera check means that a frame with too few cameras still yields empty,
  // timed lanes instead of old ones.
  frame.lanes.assign(actor_count_, ActorLane{});
  for (ActorLane& lane : frame.lanes) lane.ts_ms = frame.ts_ms;
  if (cameras.size() < 2) return;

  const Keypoints2DFrame& keypoints = frame.keypoints2d;
  // A recorded count of 0 is taken as 1, enough for a single lane; a count of 1 with two lanes
  // falls back to the tracker.
  const bool follow = follow_recorded_actors_ && !keypoints.actors.empty() &&
                      std::max<std::uint64_t>(1, keypoints.actor_count) >= actor_count_;

  std::vector<Group> groups;
  if (follow) {
    groups = LabelGroups(keypoints);
  } else {
    for (ActorDetections& person : tracker_.Update(context.body, cameras, frame.ts_ms)) {
      groups.push_back({person.track_id, std::move(person.camera_detections)});
    }
  }

  std::map<std::int32_t, ActorLane> results;
  for (const Group& group : groups) {
    std::vector<std::vector<std::vector<Keypoint2D>>> body_lists(context.body.size());
    std::vector<std::vector<HandKeypoints2D>> hand_lists(context.hands.size());
    for (std::size_t c = 0; c < group.persons.size() && c < context.body.size(); ++c) {
      const std::int32_t p = group.persons[c];
      // Every index is bounded by the list it reads: a replayed cache may label more persons
      // than it has bodies.
      if (p < 0 || static_cast<std::size_t>(p) >= context.body[c].size()) continue;
      const auto person = static_cast<std::size_t>(p);
      body_lists[c].push_back(context.body[c][person]);
      // Hands are optional: a body without a matching hand entry is still triangulated.
      if (c < context.hands.size() && person < context.hands[c].size()) {
        hand_lists[c].push_back(context.hands[c][person]);
      }
    }
    // Kept across frames under the group's key, so an actor meets the same triangulator again.
    std::unique_ptr<TwoViewTriangulator>& triangulator = triangulators_[group.key];
    if (!triangulator) triangulator = std::make_unique<TwoViewTriangulator>(reconstruction_);
    ActorLane& result = results[group.key];
    triangulator->Reconstruct(result, body_lists, cameras, hand_lists, nullptr);
    if (!follow) {
      // A null body tells the tracker that this track's group gave no 3D body in this frame.
      tracker_.UpdateTrack(group.key, result.body.empty() ? nullptr : &result.body.front());
    }
  }

  if (follow) {
    for (const Group& group : groups) seen_[static_cast<std::size_t>(-1 - group.key)] = true;
  } else {
    tracker_.Advance();
    // Negative keys are spared because the tracker knows nothing of recorded labels.
    std::erase_if(triangulators_, [this](const auto& entry) {
      return entry.first >= 0 && !tracker_.HasTrack(entry.first);
    });
    frame.keypoints2d.actors = tracker_.LabelDetections(context.body);
  }

  for (std::size_t i = 0; i < actor_count_; ++i) {
    ActorLane& lane = frame.lanes[i];
    std::int32_t key = 0;
    if (follow) {
      lane.status = seen_[i] ? 1 : 0;
      key = LabelKey(i);
    } else {
      lane.status = tracker_.LaneState(i);
      key = tracker_.LaneActorId(i);
    }
    const auto found = results.find(key);
    // A lane without a group this frame keeps its empty body and hands, yet its status can still
    // be 1 when following, since seen_ persists.
    if (found == results.end()) continue;
    lane.body = std::move(found->second.body);
    lane.hands = std::move(found->second.hands);
  }
}

}  // namespace quorvel
