// Frame association of the actor tracker: prediction, matching of tracks to detections and
// seeding of new tracks. The track lifecycle and the lanes are in ActorTrackerLifecycle.cpp.
#include "pipeline/perception/ActorTracker.h"

#include "core/CameraData.h"
#include "core/Median.h"
#include "pipeline/perception/Assignment.h"
#include "pipeline/perception/CameraPose.h"
#include "pipeline/perception/KeypointGeometry.h"
#include "pipeline/perception/TrackerCamera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace quorvel {
namespace {

// Frame step used when the time does not advance sensibly (first frame, a repeated or earlier
// time, or a gap above one second).
constexpr double kDefaultStepS = 1.0 / 30.0;

// Detections with this many keypoints scored below 0.35 are not used.
constexpr std::size_t kTrackerLowScoreBound = 10;

// A seeding candidate: two free detections in two cameras and their triangulated keypoints.
struct PairCandidate {
  // Median angular gap of the pair in milliradians; the first sort key when seeding.
  double error_mrad;
  std::size_t camera_a;
  std::size_t camera_b;
  int32_t detection_a;
  int32_t detection_b;
  std::array<Keypoint3D, kBodyKeypointCount> body;
};

// A zero vector is returned unchanged instead of being divided by zero.
cv::Vec3d Normalised(const cv::Vec3d& v) {
  const double length = cv::norm(v);
  return length > 0.0 ? v / length : v;
}

// Triangulates the keypoints of two detections seen well in both, each as the midpoint of the
// closest points of the two viewing rays. Returns the median angular gap, or none when fewer
// than `min_common` keypoints triangulate.
std::optional<double> TriangulatePair(const TrackerCamera& camera_a,
                                      const TrackerCamera& camera_b,
                                      const std::vector<Keypoint2D>& a,
                                      const std::vector<Keypoint2D>& b,
                                      int min_common,
                                      std::array<Keypoint3D, kBodyKeypointCount>& body) {
  // Clears what an earlier call left, since the keypoints skipped below are not written.
  body = {};
  const std::size_t count = std::min({kBodyKeypointCount, a.size(), b.size()});
  std::vector<double> errors;
  errors.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // The negated form also skips a score that is not a number, which a plain "less than" would
    // let through.
    if (!(a[k].score >= kKeypointScoreBound) || !(b[k].score >= kKeypointScoreBound)) continue;
    const cv::Vec3d d_a = Normalised(camera_a.ray * cv::Vec3d(a[k].x, a[k].y, 1.0));
    const cv::Vec3d d_b = Normalised(camera_b.ray * cv::Vec3d(b[k].x, b[k].y, 1.0));
    const double beta = d_a.dot(d_b);
    // For unit rays this is the squared sine of the angle between them. Below 1e-9, about 0.00003
    // rad, the rays are almost parallel and the divisions below would blow up.
    const double denominator = 1.0 - beta * beta;
    if (denominator < 1e-9) continue;
    const cv::Vec3d w = camera_a.t - camera_b.t;
    // Distances along each ray to the point closest to the other ray. Zero or a negative value
    // puts that point at or behind the camera, so the keypoint is dropped.
    const double s_a = (beta * d_b.dot(w) - d_a.dot(w)) / denominator;
    const double s_b = (d_b.dot(w) - beta * d_a.dot(w)) / denominator;
    if (s_a <= 0.0 || s_b <= 0.0) continue;
    const cv::Vec3d closest_a = camera_a.t + s_a * d_a;
    const cv::Vec3d closest_b = camera_b.t + s_b * d_b;
    const double gap = cv::norm(closest_a - closest_b) / 2.0;
    // Half the gap, seen from each camera as a small angle and averaged. Points 0.02 m apart at 2
    // m and 4 m give (0.01 / 2 + 0.01 / 4) / 2 * 1000 = 3.75 mrad.
    const double error_mrad = (gap / s_a + gap / s_b) / 2.0 * 1000.0;
    // Keypoints with coordinates that are not numbers give no error and no point.
    if (!std::isfinite(error_mrad)) continue;
    errors.push_back(error_mrad);
    const cv::Vec3d middle = (closest_a + closest_b) / 2.0;
    body[k] = {middle[0], middle[1], middle[2], true};
  }
  // The empty test stands on its own because a `min_common` of zero or less would otherwise ask
  // for the median of nothing.
  if (errors.empty() || errors.size() < static_cast<std::size_t>(std::max(min_common, 0))) {
    return std::nullopt;
  }
  return UpperMedian(errors);
}

// The value must be in the list, since erasing the end iterator is undefined. Callers take it from
// the list or test it with Contains first.
void Erase(std::vector<int32_t>& list, int32_t value) {
  list.erase(std::find(list.begin(), list.end(), value));
}

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

ActorTracker::ActorTracker(const TrackingConfig& settings, std::size_t lane_count)
    : settings_(settings), lanes_(lane_count) {}

// The detection indices set on the tracks here stay until the next call, and LabelDetections reads
// them after Advance. Tracks are only added here, never removed.
std::vector<ActorDetections> ActorTracker::Update(const BodyDetections& detections,
                                                  const std::vector<CameraData>& cameras,
                                                  int64_t frame_time_ms) {
  // 1. Time step.
  double dt = kDefaultStepS;
  if (has_previous_time_) {
    const double step_s = static_cast<double>(frame_time_ms - previous_time_ms_) / 1000.0;
    if (step_s > 0.0 && step_s <= 1.0) dt = step_s;
  }
  // Stored even when the step was rejected, so after a long gap the next step is measured from
  // this frame rather than from the one before the gap.
  has_previous_time_ = true;
  previous_time_ms_ = frame_time_ms;
  current_time_ms_ = frame_time_ms;

  // 2. Camera geometry.
  std::vector<TrackerCamera> geometry;
  geometry.reserve(cameras.size());
  for (const CameraData& camera : cameras) {
    geometry.push_back(MakeTrackerCamera(ReadCameraPose(camera)));
  }
  // A camera needs both detections and geometry to take part; the others keep -1 in every track.
  const std::size_t camera_count = std::min(detections.size(), cameras.size());
  const int min_common = settings_.min_common_joints;
  const double gate_mrad = settings_.match_gate_mrad;

  // 3. Prediction.
  const double q = settings_.acceleration_noise * settings_.acceleration_noise;
  // Runs parallel to `tracks_` by index. New tracks are appended only in step 9, after the last
  // use of these entries.
  std::vector<std::optional<std::array<Keypoint3D, kBodyKeypointCount>>> predicted(tracks_.size());
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    ActorTrack& track = tracks_[i];
    track.hit = false;
    // Sized by all cameras, not by `camera_count`, so that each result has one entry per camera.
    track.camera_detections.assign(cameras.size(), -1);
    if (track.filter_initialised) {
      // The three old values are copied first because each new covariance term is computed from
      // values before the step.
      const double p_pp = track.p_pp;
      const double p_pv = track.p_pv;
      const double p_vv = track.p_vv;
      track.position += track.velocity * dt;
      // Constant-velocity prediction with a random acceleration of variance q: over one step it
      // moves the position by a * dt^2 / 2 and the velocity by a * dt, which gives the factors
      // dt^4 / 4, dt^3 / 2 and dt^2.
      track.p_pp = p_pp + 2.0 * dt * p_pv + dt * dt * p_vv + q * std::pow(dt, 4) / 4.0;
      track.p_pv = p_pv + dt * p_vv + q * std::pow(dt, 3) / 2.0;
      track.p_vv = p_vv + q * dt * dt;
    }
    if (track.has_body) {
      // Moves the last body rigidly so that its pelvis lands on the predicted position. The shift
      // starts from the pelvis measured in that body, not from the filtered one, because the slots
      // hold unfiltered coordinates.
      const cv::Vec3d shift = track.position - track.body_pelvis;
      std::array<Keypoint3D, kBodyKeypointCount> body = track.body;
      for (Keypoint3D& slot : body) {
        if (!slot.valid) continue;
        slot.x += shift[0];
        slot.y += shift[1];
        slot.z += shift[2];
      }
      predicted[i] = body;
    }
  }

  // 4. Free lists of usable detections.
  std::vector<std::vector<int32_t>> free(camera_count);
  for (std::size_t c = 0; c < camera_count; ++c) {
    for (std::size_t d = 0; d < detections[c].size(); ++d) {
      if (IsUsableDetection(detections[c][d], kBodyKeypointCount, kTrackerLowScoreBound)) {
        // Holds indices into the camera's detections, so removing an entry from the free list does
        // not renumber the persons.
        free[c].push_back(static_cast<int32_t>(d));
      }
    }
  }

  // 5. Matching of the tracks that have a predicted body, camera by camera.
  std::vector<std::size_t> predicting;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (predicted[i]) predicting.push_back(i);
  }
  for (std::size_t c = 0; c < camera_count && !predicting.empty(); ++c) {
    if (free[c].empty()) continue;
    // One row per predicting track and one column per free detection; rows and columns have to be
    // mapped back through `predicting` and `free[c]`.
    std::vector<std::vector<double>> cost(predicting.size(), std::vector<double>(free[c].size()));
    for (std::size_t row = 0; row < predicting.size(); ++row) {
      for (std::size_t column = 0; column < free[c].size(); ++column) {
        const std::optional<double> error = ReprojectionErrorMrad(
            geometry[c], *predicted[predicting[row]], detections[c][free[c][column]], min_common);
        // Infinity marks a forbidden pair: too few common keypoints, an error above the gate, or
        // an error that is not a number. A row without a partner comes back negative and is
        // skipped below.
        cost[row][column] =
            error && *error <= gate_mrad ? *error : std::numeric_limits<double>::infinity();
      }
    }
    const std::vector<int32_t> assigned = SolveAssignment(cost);
    // Removal waits until all rows are read, since the assigned columns are positions in
    // `free[c]`. With {2, 5, 7}, erasing 2 at once would make column 1 mean 7 instead of 5.
    std::vector<int32_t> taken;
    for (std::size_t row = 0; row < predicting.size(); ++row) {
      if (assigned[row] < 0) continue;
      const int32_t detection = free[c][static_cast<std::size_t>(assigned[row])];
      tracks_[predicting[row]].camera_detections[c] = detection;
      taken.push_back(detection);
    }
    for (int32_t detection : taken) Erase(free[c], detection);
  }

  // 6. A track seen by one camera only gives its detection back: two views are needed.
  for (ActorTrack& track : tracks_) {
    const auto held = std::count_if(track.camera_detections.begin(),
                                    track.camera_detections.end(),
                                    [](int32_t d) { return d >= 0; });
    if (held != 1) continue;
    for (std::size_t c = 0; c < track.camera_detections.size(); ++c) {
      if (track.camera_detections[c] < 0) continue;
      // Put back so that the detection can still help to seed a track below. The old track gets no
      // detection this frame but stays in the list.
      free[c].push_back(track.camera_detections[c]);
      track.camera_detections[c] = -1;
    }
  }

  // 7. Seeding candidates from pairs of free detections in two cameras.
  std::vector<PairCandidate> candidates;
  for (std::size_t a = 0; a < camera_count; ++a) {
    // Starting at a + 1 visits each camera pair once and never pairs two detections of the same
    // camera.
    for (std::size_t b = a + 1; b < camera_count; ++b) {
      for (int32_t detection_a : free[a]) {
        for (int32_t detection_b : free[b]) {
          PairCandidate candidate{0.0, a, b, detection_a, detection_b, {}};
          const std::optional<double> error = TriangulatePair(geometry[a],
                                                              geometry[b],
                                                              detections[a][detection_a],
                                                              detections[b][detection_b],
                                                              min_common,
                                                              candidate.body);
          // Pairs above the gate are unlikely to be one person. The same gate as for matching
          // applies, in the same unit.
          if (!error || !(*error <= gate_mrad)) continue;
          candidate.error_mrad = *error;
          candidates.push_back(std::move(candidate));
        }
      }
    }
  }

  // 8. Best pairs first; the order is total.
  std::sort(
      candidates.begin(), candidates.end(), [](const PairCandidate& x, const PairCandidate& y) {
        // Ties in the error are broken by camera and detection indices, so the order in which the
        // free lists were filled does not decide who is seeded.
        return std::tie(x.error_mrad, x.camera_a, x.detection_a, x.camera_b, x.detection_b) <
               std::tie(y.error_mrad, y.camera_a, y.detection_a, y.camera_b, y.detection_b);
      });

  // 9. Seeding.
  for (const PairCandidate& candidate : candidates) {
    // Candidates are not recomputed while seeding, so a better pair may have used one of these
    // detections. If A0-B1 at 2 mrad is seeded, A0-B0 at 3 mrad is skipped.
    if (!Contains(free[candidate.camera_a], candidate.detection_a) ||
        !Contains(free[candidate.camera_b], candidate.detection_b)) {
      continue;
    }
    // Starts tentative, without filter or body. It needs an accepted UpdateTrack before Advance,
    // which drops a tentative track that has no hit.
    ActorTrack track;
    // Ids only count up, so a dropped track's id is not given to another person.
    track.id = next_id_++;
    track.camera_detections.assign(cameras.size(), -1);
    track.camera_detections[candidate.camera_a] = candidate.detection_a;
    track.camera_detections[candidate.camera_b] = candidate.detection_b;
    Erase(free[candidate.camera_a], candidate.detection_a);
    Erase(free[candidate.camera_b], candidate.detection_b);
    // The two seeding views are fixed; each further camera may add the free detection closest to
    // the triangulated body.
    for (std::size_t c = 0; c < camera_count; ++c) {
      if (c == candidate.camera_a || c == candidate.camera_b) continue;
      std::optional<int32_t> best;
      double bound = gate_mrad;
      for (int32_t detection : free[c]) {
        const std::optional<double> error = ReprojectionErrorMrad(
            geometry[c], candidate.body, detections[c][detection], min_common);
        // The bound shrinks with each acceptance, so the smallest error wins; an error exactly at
        // the gate still counts.
        if (error && *error <= bound) {
          best = detection;
          bound = *error;
        }
      }
      if (best) {
        track.camera_detections[c] = *best;
        // Erased after the loop over the same list, because erasing inside it would invalidate the
        // iteration.
        Erase(free[c], *best);
      }
    }
    tracks_.push_back(std::move(track));
  }

  // 10. Every track with its detections.
  std::vector<ActorDetections> result;
  result.reserve(tracks_.size());
  for (const ActorTrack& track : tracks_) result.push_back({track.id, track.camera_detections});
  return result;
}

}  // namespace quorvel
