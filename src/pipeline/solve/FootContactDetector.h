// Decides live, frame by frame, whether each foot is planted, from the two ankle keypoints of
// the filtered body: a foot is in contact when its ankle is near its calibrated standing height
// and barely moves horizontally, with separate engage and release thresholds, a support rule
// that keeps one foot planted while the other is lifted, outside contact scores that override
// the decision, and a contact weight easing between 0 and 1.
//
// Thread safety: none. Used only on the pipeline thread by the lane that owns it.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "skeleton/RetargetingData.h"

#include <Eigen/Core>

#include <array>
#include <optional>

namespace quorvel {

// One foot's contact as the detector last decided it.
struct FootContactState {
  bool contact = false;
  // Eased contact weight in [0, 1].
  double weight = 0.0;
  // Ankle height above the calibrated standing ankle height, metres (last measured value).
  double lift = 0.0;
  // Horizontal speed of the ankle, m/s (last measured value).
  double speed = 0.0;
};

class FootContactDetector {
 public:
  // Copies the calibrated standing ankle heights (left, right) of `retargeting`, so a later
  // recalibration of the lane cannot leave the detector reading a replaced record.
  FootContactDetector(const FootContactConfig& settings, const RetargetingData& retargeting);

  // Updates both feet from the ankles of `frame` (left ankle keypoint 15, right 16) at `time_s`;
  // a present score decides its foot's contact (above 0.5). Returns left, then right; valid
  // until the next call.
  const std::array<FootContactState, 2>& Update(const BodyKeypointFrame& frame,
                                                double time_s,
                                                std::optional<double> left_score,
                                                std::optional<double> right_score);

  const std::array<FootContactState, 2>& States() const { return states_; }

 private:
  FootContactConfig settings_;
  std::array<double, 2> ankle_height_{};
  std::array<FootContactState, 2> states_{};
  std::array<std::optional<Eigen::Vector3d>, 2> last_position_;
  std::optional<double> last_time_;
};

}  // namespace quorvel
