/*
 * Checks how the fitter's temporal sigmas follow the keypoint frame rate. Each row passes a stated
 * rate and a list of frame times through KeypointFrameRate, then through both forms of
 * FitterOptionsForFrameRate. Times that span a positive interval override the stated rate;
 * otherwise that rate stands. The sigmas are tuned for 30 frames per second and scale with the
 * frame step, while a rate of zero or below leaves them as they are.
 */
#include "pipeline/solve/FitterOptionsForFrameRate.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

// Frame times in milliseconds of `count` frames spread over `span_ms`.
std::vector<std::int64_t> Times(std::size_t count, std::int64_t span_ms) {
  std::vector<std::int64_t> times;
  for (std::size_t i = 0; i < count; ++i) {
    // A single frame would divide by zero. Multiplying before dividing keeps the truncation under
    // 1 ms and the last time exact: Times(61, 1000) runs 0, 16, 33 and so on up to 1000.
    times.push_back(count < 2 ? 0
                              : span_ms * static_cast<std::int64_t>(i) /
                                    static_cast<std::int64_t>(count - 1));
  }
  return times;
}

struct RateCase {
  std::string label;
  double frame_rate;
  std::vector<std::int64_t> ts_ms;
  double expected_rate;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

class FitterOptionsForFrameRateTable : public ::testing::TestWithParam<RateCase> {};

TEST_P(FitterOptionsForFrameRateTable, ScalesTheTemporalSigmas) {
  const RateCase& c = GetParam();
  EXPECT_NEAR(KeypointFrameRate(c.frame_rate, c.ts_ms), c.expected_rate, 1e-9);
  const SkeletonFitter::Options defaults;
  const SkeletonFitter::Options scaled = FitterOptionsForFrameRate(defaults, c.frame_rate, c.ts_ms);
  // The frame step relative to 30 fps. Acceleration is a second difference and takes the square, a
  // step between frames takes s itself: at 60 fps s is 0.5, so 0.25 degrees becomes 0.0625 and
  // 0.003 m becomes 0.0015.
  const double s = c.expected_rate > 0.0 ? 30.0 / c.expected_rate : 1.0;
  EXPECT_NEAR(scaled.sigma_axis_acc_deg, 0.25 * s * s, 1e-12);
  EXPECT_NEAR(scaled.sigma_rot_acc_deg, 2.0 * s * s, 1e-12);
  EXPECT_NEAR(scaled.sigma_root_acc_m, 0.01 * s * s, 1e-12);
  EXPECT_NEAR(scaled.sigma_contact_step_m, 0.003 * s, 1e-12);
  // Everything else is copied.
  EXPECT_EQ(scaled.sigma_keypoint_m, defaults.sigma_keypoint_m);
  EXPECT_EQ(scaled.window.frames, defaults.window.frames);
  EXPECT_EQ(scaled.keypoint_sigma_scale, defaults.keypoint_sigma_scale);

  // The keypoints' form reads the same rate from their own fps and frame times.
  Keypoints3D keypoints;
  keypoints.fps = c.frame_rate;
  keypoints.ts_ms = c.ts_ms;
  const SkeletonFitter::Options from_keypoints = FitterOptionsForFrameRate(defaults, keypoints);
  // Exact equality, since both forms should do the same arithmetic.
  EXPECT_EQ(from_keypoints.sigma_axis_acc_deg, scaled.sigma_axis_acc_deg);
  EXPECT_EQ(from_keypoints.sigma_rot_acc_deg, scaled.sigma_rot_acc_deg);
  EXPECT_EQ(from_keypoints.sigma_root_acc_m, scaled.sigma_root_acc_m);
  EXPECT_EQ(from_keypoints.sigma_contact_step_m, scaled.sigma_contact_step_m);
  EXPECT_EQ(from_keypoints.sigma_keypoint_m, defaults.sigma_keypoint_m);
}

INSTANTIATE_TEST_SUITE_P(
    Rates,
    FitterOptionsForFrameRateTable,
    ::testing::Values(RateCase{"SixtyFromTimes", 30.0, Times(61, 1000), 60.0},
                      RateCase{"ThirtyFromTimes", 60.0, Times(31, 1000), 30.0},
                      RateCase{"OneTimeKeepsTheRate", 60.0, Times(1, 0), 60.0},
                      RateCase{"EqualTimesKeepTheRate", 25.0, {500, 500, 500}, 25.0},
                      RateCase{"FallingTimesKeepTheRate", 50.0, {900, 400}, 50.0},
                      RateCase{"NoRateChangesNothing", 0.0, {}, 0.0},
                      RateCase{"NegativeRateChangesNothing", -30.0, {}, -30.0}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
