// Gathers an actor's standing pose from consecutive live frames: refuses every frame in which
// the actor is not upright with both heels on the floor, keeps a sliding window of accepted
// frames, and decides when the window is steady enough to be measured. Reports a status code
// and a progress fraction every frame for the capture windows.
//
// Heights are z coordinates, metres. Keypoints are in the halpe26 order.
//
// Thread safety: none; used by the thread that runs the pipeline holding its owner.
#pragma once

#include "pipeline/records/ReconstructedRecords.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvel {

// Contact scores of the two heels in the current frame, when the pipeline has them.
struct HeelContactScores {
  std::optional<double> left;
  std::optional<double> right;
};

class StandingPoseCollector {
 public:
  // What the status codes mean; the capture windows show 1 to 4 to the actor.
  enum Status : std::int32_t {
    kAccepted = 0,
    kKeypointMissing = 1,  // "Step where every camera sees all of you."
    kHeelRaised = 2,       // "Keep both feet on the floor."
    kNotUpright = 3,       // "Stand upright."
    kNotSteady = 4,        // "Hold still a moment."
  };

  struct Options {
    // Accepted samples needed before the window can be ready.
    std::uint64_t needed_samples = 30;
    // Largest lean of the hip-centre-to-neck axis from vertical, degrees.
    double max_lean_deg = 12.0;
    // A heel contact score must be above this for the heel to count as planted.
    double min_heel_contact = 0.5;
    // Most accepted samples kept; the oldest goes first.
    std::uint64_t window_samples = 300;
    // Largest spread at which the window is steady, metres.
    double max_ankle_drift_m = 0.01;
    // Read by the standing calibration: true takes the neutral shoulders and face from the
    // actor, false from the rig's rest pose.
    bool posture_correction = true;
  };

  explicit StandingPoseCollector(const Options& options);

  // Records one frame: its heel and toe heights always, the frame itself when accepted.
  void AddFrame(const ReconstructedBody& frame, const HeelContactScores& contacts);

  // At least `needed_samples` samples and a spread not above `max_ankle_drift_m`.
  bool IsReady() const;
  // 0 to 1: up to 0.6 while the window fills, then with the steadiness, 1 only when ready.
  double Progress() const;
  // The status code to show.
  std::int32_t Status() const;
  // Empties the window and the floor history; the options stay.
  void Reset();

  // How far the stance drifted: the larger of the two ankles' differences between the median
  // heights of the older and the newer half of the window; +infinity below two samples.
  double Spread() const;
  // The floor estimate: the 5th percentile of the recorded foot heights; NaN below 30 values.
  double GroundHeight() const;
  // The status a frame would get, without recording it.
  std::int32_t CheckFrame(const ReconstructedBody& frame, const HeelContactScores& contacts) const;

  const Options& options() const { return options_; }
  std::size_t SampleCount() const { return samples_.size(); }
  // Oldest first.
  const ReconstructedBody& Sample(std::size_t index) const { return samples_[index]; }

 private:
  std::int32_t CheckHeel(const ReconstructedBody& frame,
                         std::size_t heel,
                         const std::optional<double>& score) const;

  Options options_;
  std::deque<ReconstructedBody> samples_;
  std::deque<double> foot_heights_;
  std::int32_t last_status_ = kAccepted;
};

// The standing-pose median: the upper middle value of `values` (reordered), 0 for none.
double StandingPoseMedian(std::vector<double>& values);

}  // namespace quorvel
