/*
 * Judges each foot from its ankle's lift and horizontal speed, then lets the support rule plant a
 * foot the thresholds missed, and last eases the weights towards the final contacts. The previous
 * contact, ankle position and time carry over between calls, so frames must arrive in time order.
 */
#include "pipeline/solve/FootContactDetector.h"

#include "pipeline/records/Keypoints.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

FootContactDetector::FootContactDetector(const FootContactConfig& settings,
                                         const RetargetingData& retargeting)
    : settings_(settings), ankle_height_(retargeting.ankle_height) {}

const std::array<FootContactState, 2>& FootContactDetector::Update(
    const BodyKeypointFrame& frame,
    double time_s,
    std::optional<double> left_score,
    std::optional<double> right_score) {
  const double dt = last_time_ ? time_s - *last_time_ : 0.0;
  last_time_ = time_s;
  const std::array<std::size_t, 2> ankles = {kLeftAnkle, kRightAnkle};
  const std::array<std::optional<double>, 2> scores = {left_score, right_score};
  std::array<bool, 2> valid{};
  for (std::size_t foot = 0; foot < 2; ++foot) {
    FootContactState& state = states_[foot];
    const Keypoint3D& a = frame.keypoints[ankles[foot]];
    valid[foot] = a.valid;
    if (!a.valid) {
      // Forgetting the position prevents a speed being computed across the gap; lift and speed
      // keep their last values.
      state.contact = false;
      last_position_[foot].reset();
      continue;
    }
    const Eigen::Vector3d position(a.x, a.y, a.z);
    state.lift = a.z - ankle_height_[foot];
    if (last_position_[foot] && dt > 0.0) {
      state.speed = (position.head<2>() - last_position_[foot]->head<2>()).norm() / dt;
    }
    last_position_[foot] = position;
    if (scores[foot]) {
      state.contact = *scores[foot] > 0.5;
    } else if (state.contact) {
      // A planted foot is tested against the release limits and a free one against the engage
      // limits, which stops flicker when the two differ.
      state.contact =
          state.lift <= settings_.release_lift_m && state.speed <= settings_.release_speed_m_s;
    } else {
      state.contact =
          state.lift <= settings_.engage_lift_m && state.speed <= settings_.engage_speed_m_s;
    }
  }
  if (settings_.support_lift_m > 0.0) {
    FootContactState& left = states_[0];
    FootContactState& right = states_[1];
    const auto low = [&](const FootContactState& s) {
      return s.lift <= settings_.release_lift_m || s.contact;
    };
    // A foot with an outside score or an invalid ankle is never forced into contact.
    const auto may_force = [&](std::size_t foot) {
      return valid[foot] && !scores[foot] && states_[foot].lift <= settings_.support_lift_m;
    };
    // If both feet are lifted beyond the release height, neither is forced.
    if (!right.contact && right.lift > settings_.release_lift_m) {
      if (low(left) && may_force(0)) left.contact = true;
    } else if (!low(left)) {
      if (may_force(1)) right.contact = true;
    }
  }
  for (FootContactState& state : states_) {
    if (dt > 0.0) {
      const double target = state.contact ? 1.0 : 0.0;
      const double tau = state.contact ? settings_.engage_time_s : settings_.release_time_s;
      // The share closed depends on elapsed time: when dt equals tau, about 63 % of the remaining
      // gap closes.
      const double k = std::exp(-dt / std::max(1e-6, tau));
      state.weight += (target - state.weight) * (1.0 - k);
    } else {
      state.weight = state.contact ? 1.0 : 0.0;
    }
  }
  return states_;
}

}  // namespace quorvel
