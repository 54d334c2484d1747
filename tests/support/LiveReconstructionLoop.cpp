#include "support/LiveReconstructionLoop.h"

namespace quorvel::testing {

LiveReconstructionLoop::LiveReconstructionLoop(const TrackingConfig& tracking,
                                               const ReconstructionConfig& reconstruction,
                                               std::size_t lane_count)
    : tracker_(tracking, lane_count), reconstruction_(reconstruction) {}

LiveStepResult LiveReconstructionLoop::Step(const BodyDetections& body,
                                            const std::vector<std::vector<HandKeypoints2D>>& hands,
                                            const std::vector<CameraData>& cameras,
                                            int64_t time_ms) {
  LiveStepResult result;
  result.persons = tracker_.Update(body, cameras, time_ms);
  for (const ActorDetections& person : result.persons) {
    std::vector<std::vector<std::vector<Keypoint2D>>> body_lists(person.camera_detections.size());
    std::vector<std::vector<HandKeypoints2D>> hand_lists(
        hands.empty() ? 0 : person.camera_detections.size());
    for (std::size_t c = 0; c < person.camera_detections.size(); ++c) {
      const int32_t d = person.camera_detections[c];
      if (d < 0) continue;
      body_lists[c].push_back(body[c][static_cast<std::size_t>(d)]);
      if (c < hands.size() && static_cast<std::size_t>(d) < hands[c].size()) {
        hand_lists[c].push_back(hands[c][static_cast<std::size_t>(d)]);
      }
    }
    TwoViewTriangulator& triangulator =
        triangulators_.try_emplace(person.track_id, reconstruction_).first->second;
    ActorLane lane;
    triangulator.Reconstruct(lane, body_lists, cameras, hand_lists, nullptr);
    tracker_.UpdateTrack(person.track_id, lane.body.empty() ? nullptr : &lane.body.front());
    result.by_track.emplace(person.track_id, std::move(lane));
  }
  tracker_.Advance();
  std::erase_if(triangulators_,
                [this](const auto& entry) { return !tracker_.HasTrack(entry.first); });
  result.labels = tracker_.LabelDetections(body);
  return result;
}

}  // namespace quorvel::testing
