// Track lifecycle of the actor tracker: the pelvis filter's correction, hits and misses,
// confirming, losing and dropping tracks, binding tracks to actor lanes, and the lane queries.
#include "pipeline/perception/ActorTracker.h"

#include <algorithm>
#include <optional>

namespace quorvel {
namespace {

// Radius in metres within which a lane re-acquires a track right where it lost the last one.
constexpr double kReacquireRadiusM = 0.3;

// The fewest samples per bone before a lane's history is compared with a track's.
constexpr std::size_t kLaneHistorySampleCount = 10;

// Prefers the hip centre and falls back to the midpoint of the hips, which needs both: one hip
// alone would shift the pelvis sideways.
std::optional<cv::Vec3d> Pelvis(const ReconstructedBody& body) {
  const Keypoint3D& centre = body.slots[kHipCentre];
  if (centre.valid) return cv::Vec3d(centre.x, centre.y, centre.z);
  const Keypoint3D& left = body.slots[kLeftHip];
  const Keypoint3D& right = body.slots[kRightHip];
  if (left.valid && right.valid) {
    return cv::Vec3d((left.x + right.x) / 2.0, (left.y + right.y) / 2.0, (left.z + right.z) / 2.0);
  }
  return std::nullopt;
}

}  // namespace

// The pointer is valid only until `tracks_` grows or loses an element.
ActorTrack* ActorTracker::FindTrack(int32_t id) {
  for (ActorTrack& track : tracks_) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

const ActorTrack* ActorTracker::FindTrack(int32_t id) const {
  for (const ActorTrack& track : tracks_) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

void ActorTracker::UpdateTrack(int32_t id, const ReconstructedBody* body) {
  ActorTrack* track = FindTrack(id);
  if (track == nullptr || body == nullptr) return;
  const std::optional<cv::Vec3d> measured = Pelvis(*body);
  if (!measured) return;

  const double r = settings_.measurement_noise_m * settings_.measurement_noise_m;
  // Later bodies correct the prediction made by Update; the first one starts the filter in the
  // other branch.
  if (track->filter_initialised) {
    const double p_pp = track->p_pp;
    const double p_pv = track->p_pv;
    const double s = p_pp + r;
    // The share of the error that is corrected. With p_pp equal to r the gain is 0.5, so the
    // position moves halfway to the measurement; a larger r trusts the prediction more.
    const double gain_p = p_pp / s;
    const double gain_v = p_pv / s;
    const cv::Vec3d innovation = *measured - track->position;
    track->position += gain_p * innovation;
    track->velocity += gain_v * innovation;
    // Uses the copied p_pv, so the gains and all three covariance terms refer to the state before
    // the correction.
    track->p_vv -= gain_v * p_pv;
    track->p_pp = (1.0 - gain_p) * p_pp;
    track->p_pv = (1.0 - gain_p) * p_pv;
  } else {
    track->position = *measured;
    track->velocity = cv::Vec3d(0.0, 0.0, 0.0);
    // The first position is as uncertain as one measurement. The velocity is unknown, so it starts
    // at zero with variance 1, which lets the next bodies set it.
    track->p_pp = r;
    track->p_pv = 0.0;
    track->p_vv = 1.0;
    track->filter_initialised = true;
  }
  track->body = body->slots;
  track->body_pelvis = *measured;
  track->has_body = true;
  track->hit = true;
  FeedBoneLengths(*body, track->histories);
  // The lane keeps its own histories, so the person's bone lengths outlive the track and can be
  // compared with later ones in BindLane.
  if (track->lane >= 0 && static_cast<std::size_t>(track->lane) < lanes_.size()) {
    FeedBoneLengths(*body, lanes_[static_cast<std::size_t>(track->lane)].histories);
  }
}

// The order matters: hits and misses set the states, dead tracks then free their lanes, and only
// then are lanes bound, so that a freed lane can take another track in the same frame.
void ActorTracker::Advance() {
  for (ActorTrack& track : tracks_) {
    if (track.hit) {
      ++track.consecutive_hits;
      ++track.total_hits;
      track.consecutive_misses = 0;
      // One hit brings a lost track back, while a tentative one needs `confirm_frames` hits in a
      // row.
      if (track.state == ActorTrack::kLost) {
        track.state = ActorTrack::kConfirmed;
      } else if (track.state == ActorTrack::kTentative &&
                 track.consecutive_hits >= settings_.confirm_frames) {
        track.state = ActorTrack::kConfirmed;
      }
      if (track.lane >= 0) {
        TrackerLane& lane = lanes_[static_cast<std::size_t>(track.lane)];
        // Updated on hits only, so during a loss it remains the last sighting and not a predicted
        // position.
        lane.last_position = track.position;
        lane.last_time_ms = current_time_ms_;
      }
    } else {
      track.consecutive_hits = 0;
      ++track.consecutive_misses;
      // Slows the prediction while nothing is measured: after three misses 0.8^3 = 0.512 of the
      // velocity is left, so the track does not run far away.
      track.velocity *= 0.8;
      if (track.state == ActorTrack::kConfirmed) track.state = ActorTrack::kLost;
    }
  }

  // A tentative track ends at its first miss. A lost one ends when its misses exceed
  // `lost_frames`: with 30, at the 31st miss in a row.
  auto dead = [this](const ActorTrack& track) {
    return (track.state == ActorTrack::kTentative && !track.hit) ||
           (track.state == ActorTrack::kLost && track.consecutive_misses > settings_.lost_frames);
  };
  // Done before the erase, while the tracks can still be read. Only the id is cleared; `bound`,
  // the last position and the histories stay for finding the person again.
  for (const ActorTrack& track : tracks_) {
    if (dead(track) && track.lane >= 0) lanes_[static_cast<std::size_t>(track.lane)].actor_id = -1;
  }
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(), dead), tracks_.end());

  // Lower lanes choose first, and a track they take is no longer eligible for the later ones.
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) BindLane(lane);
}

// Chooses among tracks without a lane by one of three measures: distance for a lane that was bound
// before, profile deviation while an unbound lane waits for its actor, and total hits otherwise.
void ActorTracker::BindLane(std::size_t lane_index) {
  TrackerLane& lane = lanes_[lane_index];
  std::optional<int32_t> lost_track;
  if (lane.actor_id >= 0) {
    if (const ActorTrack* current = FindTrack(lane.actor_id)) {
      // A lane keeps its track unless that track is lost. A lost one also stays until a
      // replacement is found below.
      if (current->state != ActorTrack::kLost) return;
      lost_track = current->id;
    }
  }
  const bool waiting = lane.bound == 0 && lane.profile_set &&
                       lane.profile_wait_count < settings_.profile_wait_frames;
  if (tracks_.empty()) return;

  const double tolerance = settings_.bone_tolerance;
  // Whether another unbound lane with a profile gives the track a deviation below `limit`.
  auto fits_other_lane = [&](const ActorTrack& track, double limit) {
    for (std::size_t other = 0; other < lanes_.size(); ++other) {
      const TrackerLane& other_lane = lanes_[other];
      if (other == lane_index || other_lane.bound != 0 || !other_lane.profile_set) continue;
      const std::optional<double> m =
          ProfileScaleDeviation(track.histories, other_lane.profile_bones);
      if (m && *m < limit) return true;
    }
    return false;
  };

  const BoneLengths lane_medians = BoneLengthMedians(lane.histories, kLaneHistorySampleCount);
  ActorTrack* winner = nullptr;
  double best = 0.0;  // distance, profile deviation or total hits, by case
  bool compared = false;
  for (ActorTrack& track : tracks_) {
    // A tentative track may take only a lane that was bound before, and only with a hit this
    // frame, so a returning person need not wait for confirmation.
    const bool eligible = track.lane < 0 && track.filter_initialised &&
                          (track.state == ActorTrack::kConfirmed ||
                           (track.state == ActorTrack::kTentative && track.hit && lane.bound != 0));
    if (!eligible) continue;
    const std::optional<double> history = HistoryDeviation(track.histories, lane_medians);
    // Rejects on a measured mismatch only; without a deviation to compare, the track stays in the
    // running.
    if (history && *history > tolerance) continue;

    if (lane.bound != 0) {
      const double distance_m = cv::norm(track.position - lane.last_position);
      const double elapsed_s =
          std::max(0.0, static_cast<double>(current_time_ms_ - lane.last_time_ms) / 1000.0);
      // The reach grows with the time since the last sighting: after 0.5 s at a limit of 4 m/s it
      // is 0.5 * 4 + 0.3 = 2.3 m.
      const double limit_m = elapsed_s * settings_.max_speed_mps + kReacquireRadiusM;
      if (distance_m > limit_m) continue;
      if (winner == nullptr || distance_m < best) {
        winner = &track;
        best = distance_m;
      }
    } else if (waiting) {
      const std::optional<double> m = ProfileScaleDeviation(track.histories, lane.profile_bones);
      if (!m) continue;
      compared = true;
      // Leaves the track to another unbound lane whose profile fits strictly better. On equal
      // deviations this lane may take it.
      if (*m > tolerance || fits_other_lane(track, *m)) continue;
      if (winner == nullptr || *m < best) {
        winner = &track;
        best = *m;
      }
    } else {
      // Without a profile of its own to go by, the lane leaves alone a track that fits another
      // waiting profile within the tolerance.
      if (fits_other_lane(track, tolerance)) continue;
      if (winner == nullptr || track.total_hits > best) {
        winner = &track;
        best = track.total_hits;
      }
    }
  }

  if (winner == nullptr) {
    // Frames in which no track could be compared do not use up the wait, so an empty scene does
    // not end it.
    if (waiting && compared) ++lane.profile_wait_count;
    return;
  }
  // The id is kept because the erase below moves elements and `winner` may then point to a
  // different track.
  const int32_t winner_id = winner->id;
  if (lost_track) {
    tracks_.erase(std::find_if(tracks_.begin(), tracks_.end(), [&](const ActorTrack& track) {
      return track.id == *lost_track;
    }));
  }
  ActorTrack& taken = *FindTrack(winner_id);
  taken.lane = static_cast<int32_t>(lane_index);
  if (taken.state == ActorTrack::kTentative) taken.state = ActorTrack::kConfirmed;
  lane.actor_id = taken.id;
  lane.bound = 1;
  lane.last_position = taken.position;
  lane.last_time_ms = current_time_ms_;
}

void ActorTracker::SetLaneBones(std::size_t lane, const ActorProfile& profile) {
  if (lane >= lanes_.size()) return;
  lanes_[lane].profile_bones = ProfileBoneLengths(profile);
  lanes_[lane].profile_set = true;
  // A new profile starts a full wait again. It has no effect on the choice of a lane that was
  // already bound.
  lanes_[lane].profile_wait_count = 0;
}

int32_t ActorTracker::LaneActorId(std::size_t lane) const {
  if (lane >= lanes_.size()) return -1;
  const int32_t id = lanes_[lane].actor_id;
  return id >= 0 && FindTrack(id) != nullptr ? id : -1;
}

uint8_t ActorTracker::LaneState(std::size_t lane) const {
  return lane < lanes_.size() ? lanes_[lane].bound : 0;
}

bool ActorTracker::HasTrack(int32_t id) const { return FindTrack(id) != nullptr; }

std::vector<std::vector<int32_t>> ActorTracker::LabelDetections(
    const BodyDetections& detections) const {
  std::vector<std::vector<int32_t>> labels(detections.size());
  for (std::size_t c = 0; c < detections.size(); ++c) labels[c].assign(detections[c].size(), -1);
  for (const ActorTrack& track : tracks_) {
    if (track.lane < 0) continue;
    // The detections passed in may cover a different number of cameras than the last Update did,
    // so both lengths limit the loop and the index is tested as well.
    const std::size_t cameras = std::min(detections.size(), track.camera_detections.size());
    for (std::size_t c = 0; c < cameras; ++c) {
      const int32_t entry = track.camera_detections[c];
      if (entry >= 0 && static_cast<std::size_t>(entry) < detections[c].size()) {
        labels[c][static_cast<std::size_t>(entry)] = track.lane;
      }
    }
  }
  return labels;
}

}  // namespace quorvel
