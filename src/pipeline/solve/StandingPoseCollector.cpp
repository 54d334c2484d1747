/*
 * Keeps a sliding window of frames in which a body stands upright with its heels down, and judges
 * whether the window is full and steady enough to calibrate from. AddFrame stores foot heights
 * before it checks the frame, because the heel check may need the ground height estimated from
 * them. A rejected frame thus still adds heights and sets the last status, but leaves the samples
 * alone. IsReady, Progress and Status combine the sample count with Spread, the drift between the
 * window's older and newer halves.
 */
#include "pipeline/solve/StandingPoseCollector.h"

#include "core/Median.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace quorvel {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kMinFootHeights = 30;
constexpr double kMaxHeelLift_m = 0.05;

}  // namespace

double StandingPoseMedian(std::vector<double>& values) { return UpperMedian(values).value_or(0.0); }

StandingPoseCollector::StandingPoseCollector(const Options& options) : options_(options) {}

void StandingPoseCollector::AddFrame(const ReconstructedBody& frame,
                                     const HeelContactScores& contacts) {
  // A frame adds up to four heights, so the cap spans window_samples frames when all four slots
  // are valid.
  const std::size_t max_heights = 4 * options_.window_samples;
  for (const std::size_t slot : {kLeftHeel, kRightHeel, kLeftBigToe, kRightBigToe}) {
    if (!frame.slots[slot].valid) continue;
    if (foot_heights_.size() >= max_heights && !foot_heights_.empty()) foot_heights_.pop_front();
    foot_heights_.push_back(frame.slots[slot].z);
  }
  last_status_ = CheckFrame(frame, contacts);
  if (last_status_ != kAccepted) return;
  // With window_samples at 0 the size test always holds; the empty test then keeps pop_front off
  // an empty deque.
  if (samples_.size() >= options_.window_samples && !samples_.empty()) samples_.pop_front();
  samples_.push_back(frame);
}

std::int32_t StandingPoseCollector::CheckHeel(const ReconstructedBody& frame,
                                              std::size_t heel,
                                              const std::optional<double>& score) const {
  // A given contact score decides alone. The height test is the fallback: with the ground at 0.02,
  // a heel above 0.07 counts as raised.
  if (score) return *score > options_.min_heel_contact ? kAccepted : kHeelRaised;
  const double ground = GroundHeight();
  if (std::isnan(ground)) return kNotSteady;
  if (!frame.slots[heel].valid) return kKeypointMissing;
  return frame.slots[heel].z > ground + kMaxHeelLift_m ? kHeelRaised : kAccepted;
}

std::int32_t StandingPoseCollector::CheckFrame(const ReconstructedBody& frame,
                                               const HeelContactScores& contacts) const {
  for (const std::size_t slot : {kHipCentre,
                                 kNeck,
                                 kLeftAnkle,
                                 kRightAnkle,
                                 kLeftHip,
                                 kRightHip,
                                 kLeftKnee,
                                 kRightKnee,
                                 kLeftShoulder,
                                 kRightShoulder}) {
    if (!frame.slots[slot].valid) return kKeypointMissing;
  }
  if (const std::int32_t left = CheckHeel(frame, kLeftHeel, contacts.left); left != kAccepted) {
    return left;
  }
  if (const std::int32_t right = CheckHeel(frame, kRightHeel, contacts.right); right != kAccepted) {
    return right;
  }
  const Keypoint3D& neck = frame.slots[kNeck];
  const Keypoint3D& hip = frame.slots[kHipCentre];
  const double vertical = neck.z - hip.z;
  const double horizontal = std::hypot(neck.x - hip.x, neck.y - hip.y);
  if (vertical <= 1e-6) return kNotUpright;
  // A horizontal offset of 0.05 over a rise of 0.5 is a lean of about 5.7 degrees.
  if (std::atan2(horizontal, vertical) > options_.max_lean_deg * kPi / 180.0) return kNotUpright;
  return kAccepted;
}

double StandingPoseCollector::GroundHeight() const {
  if (foot_heights_.size() < kMinFootHeights) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> heights(foot_heights_.begin(), foot_heights_.end());
  // The 5 percent point: index 1 of 30 heights, index 10 of 200, so one stray low value does not
  // set the ground. The sort works on a copy because the deque must keep arrival order for
  // pop_front.
  const auto nth = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 20);
  std::nth_element(heights.begin(), nth, heights.end());
  return *nth;
}

double StandingPoseCollector::Spread() const {
  const std::size_t n = samples_.size();
  if (n < 2) return std::numeric_limits<double>::infinity();
  // An odd count puts the extra sample in the newer half: 5 samples split into 2 and 3.
  const std::size_t h = n / 2;
  double spread = 0.0;
  for (const std::size_t ankle : {kLeftAnkle, kRightAnkle}) {
    std::vector<double> older;
    std::vector<double> newer;
    for (std::size_t i = 0; i < n; ++i)
      (i < h ? older : newer).push_back(samples_[i].slots[ankle].z);
    spread = std::max(spread, std::abs(StandingPoseMedian(older) - StandingPoseMedian(newer)));
  }
  return spread;
}

bool StandingPoseCollector::IsReady() const {
  return samples_.size() >= options_.needed_samples && Spread() <= options_.max_ankle_drift_m;
}

double StandingPoseCollector::Progress() const {
  if (options_.needed_samples == 0) return 1.0;
  const double r =
      static_cast<double>(samples_.size()) / static_cast<double>(options_.needed_samples);
  if (r < 1.0) return 0.6 * r;
  if (IsReady()) return 1.0;
  const double s = Spread();
  if (std::isinf(s) || std::isnan(s)) return 0.6;
  // Sample count fills 0 to 0.6 and steadiness adds at most 0.39, leaving 1 for a ready window. A
  // limit of 0.01 against a spread of 0.02 gives 0.6 + 0.39 * 0.5 = 0.795.
  return 0.6 + 0.39 * std::min(1.0, std::max(0.0, options_.max_ankle_drift_m / s));
}

std::int32_t StandingPoseCollector::Status() const {
  // The last frame's rejection goes before drift. A window still short of samples reports
  // kAccepted, so this answer does not mean ready.
  if (last_status_ != kAccepted) return last_status_;
  if (samples_.size() >= options_.needed_samples && !(Spread() <= options_.max_ankle_drift_m)) {
    return kNotSteady;
  }
  return kAccepted;
}

void StandingPoseCollector::Reset() {
  samples_.clear();
  // Clearing the heights makes the ground unknown again, so frames without contact scores are not
  // accepted until 30 new heights are in.
  foot_heights_.clear();
  last_status_ = kAccepted;
}

}  // namespace quorvel
