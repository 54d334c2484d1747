/*
 * Estimates how a triangulated take should be rotated, shifted and scaled so that its floor is
 * level and its actor has the given height. EstimateWorldCorrection wraps the frames in BodyFrames
 * and collects foot points that barely move; FitFloor fits a plane to them for the rotation and
 * vertical shift. FitScale then measures the standing head height in that corrected world, so it
 * must follow the floor fit. A step with too few samples leaves its part of the correction
 * unchanged.
 */
#include "pipeline/perception/WorldCorrection.h"

#include "core/Log.h"
#include "pipeline/perception/KeypointFitOptions.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvel {
namespace {

constexpr double kStillSpeedMps = 0.15;
constexpr std::size_t kMinFloorCandidates = 60;
constexpr std::size_t kMinStandingFrames = 30;
constexpr int kFloorRounds = 6;
constexpr double kHeightVariance = 0.01 * 0.01;        // a height noise of 1 cm
// A slope of 0.035, about 2 degrees, costs the fit as much as one candidate lying 1 cm off the
// plane.
constexpr double kSlopePrior = 1.0 / (0.035 * 0.035);  // keeps the floor near level
constexpr double kPlausibleHeadMinM = 0.5;
constexpr double kPlausibleHeadMaxM = 3.0;

struct FootCandidate {
  Eigen::Vector3d p;
  double toe = 0.0;  // 1 for a toe point, 0 for a heel point
};

Eigen::Vector3d Position(const Keypoint3D& slot) { return {slot.x, slot.y, slot.z}; }

// Keeps a reference to the body list, which must outlive it. Methods that look at k - 2 need k of
// at least 2, because the index is unsigned, and k + 2 inside the list.
class BodyFrames {
 public:
  BodyFrames(const std::vector<std::vector<Keypoint3D>>& body, double fps)
      : body_(body), fps_(fps) {}

  bool Valid(std::size_t frame, std::size_t slot) const {
    return slot < body_[frame].size() && body_[frame][slot].valid;
  }
  // Valid at k - 2, k and k + 2.
  bool ValidAround(std::size_t k, std::size_t slot) const {
    return Valid(k - 2, slot) && Valid(k, slot) && Valid(k + 2, slot);
  }
  Eigen::Vector3d At(std::size_t frame, std::size_t slot) const {
    return Position(body_[frame][slot]);
  }
  Eigen::Vector3d Midpoint(std::size_t frame, std::size_t a, std::size_t b) const {
    return 0.5 * (At(frame, a) + At(frame, b));
  }
  // Metres per second over four frames.
  double Speed(const Eigen::Vector3d& before, const Eigen::Vector3d& after) const {
    // Four frames last 4 / fps seconds: 0.02 m at 30 fps is 0.02 * 0.25 * 30 = 0.15 m/s.
    return (after - before).norm() * 0.25 * fps_;
  }
  double SlotSpeed(std::size_t k, std::size_t slot) const {
    return Speed(At(k - 2, slot), At(k + 2, slot));
  }

 private:
  const std::vector<std::vector<Keypoint3D>>& body_;
  double fps_;
};

// Still feet: heels, and the midpoints of the two toes of a foot, that move slower than
// 0.15 m/s over four frames. A point that is not finite is no candidate.
std::vector<FootCandidate> FloorCandidates(const BodyFrames& frames, std::size_t count) {
  std::vector<FootCandidate> candidates;
  auto add = [&candidates](const Eigen::Vector3d& p, double toe) {
    if (p.allFinite()) candidates.push_back({p, toe});
  };
  for (std::size_t k = 2; k + 2 < count; ++k) {
    for (std::size_t s = 0; s < 2; ++s) {
      // `s` is 0 for the left foot and 1 for the right, which relies on each right slot directly
      // following its left one.
      const std::size_t heel = kLeftHeel + s;
      if (frames.ValidAround(k, heel) && frames.SlotSpeed(k, heel) < kStillSpeedMps) {
        add(frames.At(k, heel), 0.0);
      }
      const std::size_t big = kLeftBigToe + s;
      const std::size_t small = kLeftSmallToe + s;
      if (frames.ValidAround(k, big) && frames.ValidAround(k, small) &&
          frames.Speed(frames.Midpoint(k - 2, big, small), frames.Midpoint(k + 2, big, small)) <
              kStillSpeedMps) {
        add(frames.Midpoint(k, big, small), 1.0);
      }
    }
  }
  return candidates;
}

// Positive above the fitted floor, negative below; the toe term lets toe points rest at another
// height than heels.
double Residual(const Eigen::Vector4d& theta, const FootCandidate& c) {
  return c.p.z() - (theta[0] * c.p.x() + theta[1] * c.p.y() + theta[2] + theta[3] * c.toe);
}

// Fits z = a x + b y + c + d toe robustly to the candidates and, when it succeeds, levels the
// world and shifts the heels to their resting height.
void FitFloor(const std::vector<FootCandidate>& candidates,
              double heel_floor_height_m,
              WorldCorrection& correction) {
  std::vector<double> heights;
  for (const FootCandidate& c : candidates) heights.push_back(c.p.z());
  // Needs at least one candidate, which the caller's minimum ensures. With 60 candidates this is
  // the seventh lowest height, a first floor guess that a few stray low points do not set.
  const auto tenth = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 10);
  std::nth_element(heights.begin(), tenth, heights.end());
  const double h10 = *tenth;

  std::vector<bool> inlier(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) inlier[i] = candidates[i].p.z() < h10 + 0.05;

  Eigen::Vector4d theta = Eigen::Vector4d::Zero();
  for (int round = 0; round < kFloorRounds; ++round) {
    Eigen::Matrix4d normal = Eigen::Matrix4d::Zero();
    Eigen::Vector4d rhs = Eigen::Vector4d::Zero();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!inlier[i]) continue;
      const FootCandidate& c = candidates[i];
      const Eigen::Vector4d phi(c.p.x(), c.p.y(), 1.0, c.toe);
      normal += phi * phi.transpose() / kHeightVariance;
      rhs += c.p.z() * phi / kHeightVariance;
    }
    normal(0, 0) += kSlopePrior;
    normal(1, 1) += kSlopePrior;
    // Without toe inliers the toe row would be all zero and the system singular; this tiny weight
    // then settles d at 0.
    normal(3, 3) += 1e-6;
    theta = normal.partialPivLu().solve(rhs);

    double sum_squares = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!inlier[i]) continue;
      const double r = Residual(theta, candidates[i]);
      sum_squares += r * r;
      ++n;
    }
    const double rms = std::sqrt(sum_squares / static_cast<double>(std::max<std::size_t>(n, 1)));
    // The spread is at least 5 mm, so the band is never narrower than -15 mm to +10 mm and a very
    // good fit does not shed its own points. It is tighter above, so lifted feet drop out sooner.
    // Every candidate is tested again, so a dropped one can return.
    const double s = std::max(0.005, rms);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const double r = Residual(theta, candidates[i]);
      inlier[i] = -3.0 * s < r && r < 2.0 * s;
    }
  }
  if (!theta.allFinite()) {
    LogLine(kLogWarning) << "[FitKeypoints] the floor fit did not converge; the world stays as "
                            "it is";
    return;
  }

  const double a = theta[0];
  const double b = theta[1];
  // The plane z = a x + b y + c has the normal (-a, -b, 1); with a = 0.1 and b = 0 the tilt is
  // about 5.7 degrees.
  const Eigen::Vector3d normal_dir = Eigen::Vector3d(-a, -b, 1.0).normalized();
  correction.floor_tilt_deg =
      std::acos(std::min(1.0, 1.0 / std::sqrt(1.0 + a * a + b * b))) * 180.0 / std::numbers::pi;
  // The shortest rotation taking the floor normal onto +Z; the normal points up, so the
  // opposite-direction case cannot arise.
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
  // This is 2 cos(t/2) for the tilt t, so w becomes cos(t/2) and the cross product, of length sin
  // t, shrinks to sin(t/2): a unit quaternion.
  const double sigma = std::sqrt(2.0 * (1.0 + normal_dir.dot(up)));
  const Eigen::Vector3d axis = normal_dir.cross(up) / sigma;
  correction.rotation =
      Eigen::Quaterniond(sigma / 2.0, axis.x(), axis.y(), axis.z()).toRotationMatrix();

  std::vector<double> heel_heights;
  // Heights are taken after the rotation, which turns about the origin and so changes the height
  // of points away from it.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (inlier[i] && candidates[i].toe == 0.0) {
      heel_heights.push_back((correction.rotation * candidates[i].p).z());
    }
  }
  // With no heel inlier the levelling rotation stays and the shift is left out.
  if (heel_heights.empty()) return;
  const auto middle = heel_heights.begin() + static_cast<std::ptrdiff_t>(heel_heights.size() / 2);
  std::nth_element(heel_heights.begin(), middle, heel_heights.end());
  // A median heel at 0.12 m with a resting height of 0.03 m gives a shift of -0.09 m.
  correction.floor_shift_m = heel_floor_height_m - *middle;
  correction.translation = Eigen::Vector3d(0.0, 0.0, correction.floor_shift_m);
  correction.floor_samples = heel_heights.size();
}

// The upper quartile of the head height over the frames where the actor stands with both
// heels still on the floor, and the scale that gives the actor's height.
void FitScale(const BodyFrames& frames,
              std::size_t count,
              const KeypointFitOptions& options,
              WorldCorrection& correction) {
  auto corrected_height = [&](const Eigen::Vector3d& p) {
    return (correction.rotation * p + correction.translation).z();
  };
  const double heel_limit_m = options.heel_floor_height_m + 0.04;
  std::vector<double> head_heights;
  for (std::size_t l = 2; l + 2 < count; ++l) {
    if (!frames.ValidAround(l, kLeftHeel) || !frames.ValidAround(l, kRightHeel) ||
        !frames.Valid(l, kHead)) {
      continue;
    }
    if (frames.SlotSpeed(l, kLeftHeel) > kStillSpeedMps ||
        frames.SlotSpeed(l, kRightHeel) > kStillSpeedMps) {
      continue;
    }
    if (corrected_height(frames.At(l, kLeftHeel)) > heel_limit_m ||
        corrected_height(frames.At(l, kRightHeel)) > heel_limit_m) {
      continue;
    }
    // A head that is not finite is no measurement.
    const double head_m = corrected_height(frames.At(l, kHead));
    if (std::isfinite(head_m)) head_heights.push_back(head_m);
  }
  if (head_heights.size() < kMinStandingFrames) return;
  const auto quartile =
      head_heights.begin() + static_cast<std::ptrdiff_t>(3 * head_heights.size() / 4);
  // With 40 samples this is the 31st lowest. It sits above frames with a bowed head, yet the few
  // highest values do not set it.
  std::nth_element(head_heights.begin(), quartile, head_heights.end());
  correction.standing_head_height_m = *quartile;
  // An actor of 1.80 m whose head stands at 1.50 m gives a scale of 1.2. A head height of zero
  // gives infinity, which the test below rejects.
  const double scale = options.actor_height_m / correction.standing_head_height_m;
  const bool plausible = std::isfinite(correction.standing_head_height_m) &&
                         correction.standing_head_height_m >= kPlausibleHeadMinM &&
                         correction.standing_head_height_m <= kPlausibleHeadMaxM &&
                         std::isfinite(scale);
  if (!plausible) {
    LogLine(kLogWarning) << "[FitKeypoints] the standing head height "
                         << correction.standing_head_height_m
                         << " m is implausible; the world keeps its scale";
    return;
  }
  correction.scale = scale;
}

}  // namespace

WorldCorrection EstimateWorldCorrection(const std::vector<std::vector<Keypoint3D>>& body,
                                        double fps,
                                        const KeypointFitOptions& options) {
  WorldCorrection correction;
  const BodyFrames frames(body, fps);
  if (options.world_correction) {
    const std::vector<FootCandidate> candidates = FloorCandidates(frames, body.size());
    if (candidates.size() >= kMinFloorCandidates) {
      FitFloor(candidates, options.heel_floor_height_m, correction);
    }
  }
  // Does not depend on `world_correction`; without a floor fit the heights use the starting
  // rotation and translation. An actor height of 0 or less turns scaling off.
  if (options.actor_height_m > 0.0) FitScale(frames, body.size(), options, correction);
  return correction;
}

}  // namespace quorvel
