// The live actor tracker: decides for every frame set which person detection in which camera
// belongs to which tracked person, keeps identities from frame to frame, and binds tracked
// persons to the session's actor lanes by their measured bone lengths and by distance.
//
// Association is in 3D: a track's predicted body is reprojected into each camera and matched
// to detections by median angular error (optimal assignment per camera); persons nobody claims
// are seeded as new tracks from pairs of detections in two cameras. Each track carries a
// constant-velocity filter of its pelvis, fed with the body the caller triangulates for it.
//
// Per frame: Update, then for each returned person UpdateTrack with its triangulated body (or
// none), then Advance, then the queries. SetLaneBones goes between frames.
//
// Thread safety: none. The live pipeline's thread owns the tracker and makes every call.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/perception/BoneLengths.h"
#include "pipeline/records/Keypoints.h"
#include "pipeline/records/ReconstructedRecords.h"

#include <opencv2/core/matx.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct ActorProfile;
struct CameraData;

// Per camera, the persons detected in the frame, each a list of keypoints whose first 26 are
// in the halpe26 body order.
using BodyDetections = std::vector<std::vector<std::vector<Keypoint2D>>>;

// One tracked person.
struct ActorTrack {
  enum State : int32_t { kTentative = 0, kConfirmed = 1, kLost = 2 };

  int32_t id = 0;
  int32_t state = kTentative;
  std::vector<int32_t> camera_detections;  // per camera this frame's detection index, or -1
  int32_t lane = -1;                       // bound lane, or -1
  bool filter_initialised = false;
  cv::Vec3d position{0.0, 0.0, 0.0};  // filtered pelvis, metres
  cv::Vec3d velocity{0.0, 0.0, 0.0};  // metres per second
  double p_pp = 0.0;                  // position/velocity covariance shared by the three axes
  double p_pv = 0.0;
  double p_vv = 0.0;
  std::array<Keypoint3D, kBodyKeypointCount> body{};  // the last body given to UpdateTrack
  cv::Vec3d body_pelvis{0.0, 0.0, 0.0};               // pelvis measured from that body
  bool has_body = false;
  bool hit = false;  // UpdateTrack accepted a body this frame
  int32_t consecutive_hits = 0;
  int32_t consecutive_misses = 0;
  int32_t total_hits = 0;
  BoneLengthHistories histories;
};

// One actor lane of the tracker.
struct TrackerLane {
  int32_t actor_id = -1;                   // id of the track holding the lane
  uint8_t bound = 0;                       // 1 once any track has held the lane; never cleared
  cv::Vec3d last_position{0.0, 0.0, 0.0};  // where its track was last seen, metres
  int64_t last_time_ms = 0;                // tracker time of that sighting
  BoneLengthHistories histories;           // fed by whichever track holds the lane
  BoneLengths profile_bones;               // expected lengths from the actor's profile
  bool profile_set = false;
  int32_t profile_wait_count = 0;  // frames that compared tracks with the profile, none bound
};

// A person of the frame: its track and per camera the index of its detection, or -1.
struct ActorDetections {
  int32_t track_id = 0;
  std::vector<int32_t> camera_detections;
};

class ActorTracker {
 public:
  // Copies the settings (follow_recorded_actors is not read here) and makes `lane_count`
  // unbound lanes.
  ActorTracker(const TrackingConfig& settings, std::size_t lane_count);

  // Associates the frame's detections with the tracks, seeds new tracks and returns every
  // track (existing ones first, then the new ones) with its detections. Only the first
  // min(detections, cameras) cameras are matched; each result has one entry per camera.
  std::vector<ActorDetections> Update(const BodyDetections& detections,
                                      const std::vector<CameraData>& cameras,
                                      int64_t frame_time_ms);

  // Corrects the track's pelvis filter with the body triangulated for it and records its bone
  // lengths. Unknown ids, a null body or a body without a pelvis are ignored (no hit).
  void UpdateTrack(int32_t id, const ReconstructedBody* body);

  // Ends the frame: counts hits and misses, confirms, loses and drops tracks, binds lanes.
  void Advance();

  // Sets a lane's expected bone lengths from an actor profile; out-of-range lanes are ignored.
  void SetLaneBones(std::size_t lane, const ActorProfile& profile);

  // Id of the track holding the lane while it exists, else -1 (also for a lane out of range).
  int32_t LaneActorId(std::size_t lane) const;
  // 1 once the lane has held a track, else 0 (also for a lane out of range).
  uint8_t LaneState(std::size_t lane) const;
  bool HasTrack(int32_t id) const;

  // Per camera of `detections`, per detection, the index of the lane whose track took it, or
  // -1. Detections of tracks without a lane stay -1.
  std::vector<std::vector<int32_t>> LabelDetections(const BodyDetections& detections) const;

  const std::vector<ActorTrack>& Tracks() const { return tracks_; }
  const std::vector<TrackerLane>& Lanes() const { return lanes_; }

 private:
  void BindLane(std::size_t lane);
  ActorTrack* FindTrack(int32_t id);
  const ActorTrack* FindTrack(int32_t id) const;

  TrackingConfig settings_;
  std::vector<ActorTrack> tracks_;
  std::vector<TrackerLane> lanes_;
  int32_t next_id_ = 0;
  bool has_previous_time_ = false;
  int64_t previous_time_ms_ = 0;
  int64_t current_time_ms_ = 0;
};

}  // namespace quorvel
