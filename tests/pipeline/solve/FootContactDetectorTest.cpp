#include "pipeline/records/Keypoints.h"
#include "pipeline/solve/FootContactDetector.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kAnkleHeight = 0.08;

// One frame fed to the detector: each ankle at (x, 0, standing height + lift), or missing.
struct Step {
  double time_s;
  std::optional<double> left_x;
  double left_lift;
  std::optional<double> right_x;
  double right_lift;
  std::optional<double> left_score = std::nullopt;
  std::optional<double> right_score = std::nullopt;
};

struct DetectorCase {
  std::string label;
  std::vector<Step> steps;
  bool left_contact;
  bool right_contact;
  double support_lift_m = 0.1;
};

void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.label; }

BodyKeypointFrame Frame(const Step& step) {
  BodyKeypointFrame frame;
  if (step.left_x)
    frame.keypoints[kLeftAnkle] = {*step.left_x, 0.0, kAnkleHeight + step.left_lift, true};
  if (step.right_x) {
    frame.keypoints[kRightAnkle] = {*step.right_x, 0.3, kAnkleHeight + step.right_lift, true};
  }
  return frame;
}

RetargetingData Standing() {
  RetargetingData data;
  data.ankle_height = {kAnkleHeight, kAnkleHeight};
  return data;
}

class FootContactDetectorTable : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(FootContactDetectorTable, DecidesContactWithHysteresisScoresAndSupport) {
  const DetectorCase& c = GetParam();
  FootContactConfig settings;
  settings.support_lift_m = c.support_lift_m;
  const RetargetingData standing = Standing();
  FootContactDetector detector(settings, standing);
  for (const Step& step : c.steps) {
    detector.Update(Frame(step), step.time_s, step.left_score, step.right_score);
  }
  EXPECT_EQ(detector.States()[0].contact, c.left_contact);
  EXPECT_EQ(detector.States()[1].contact, c.right_contact);
}

constexpr double kDt = 0.1;

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FootContactDetectorTable,
    ::testing::ValuesIn(std::vector<DetectorCase>{
        {"BothStandingOnTheFirstFrame", {{0.0, 0.0, 0.0, 0.0, 0.0}}, true, true},
        // Planted at 0, then raised to 6 cm: still under the release lift.
        {"PlantedFootRisingStaysPlanted",
         {{0.0, 0.0, 0.0, 0.0, 0.0}, {kDt, 0.0, 0.06, 0.0, 0.0}},
         true,
         true},
        // Free at 10 cm, then at 6 cm: above the engage lift (support rule off).
        {"FreeFootAtSixCentimetresDoesNotEngage",
         {{0.0, 0.0, 0.10, 0.0, 0.0}, {kDt, 0.0, 0.06, 0.0, 0.0}},
         false,
         true,
         0.0},
        {"PlantedFootSlidingSlowlyStays",
         {{0.0, 0.0, 0.0, 0.0, 0.0}, {kDt, 0.05, 0.0, 0.0, 0.0}},
         true,
         true},
        {"PlantedFootSlidingFastIsReleased",
         {{0.0, 0.0, 0.0, 0.0, 0.0}, {kDt, 0.07, 0.0, 0.0, 0.0}},
         false,
         true},
        {"ScoreAboveHalfPlantsAHighFastFoot",
         {{0.0, 0.0, 0.5, 0.0, 0.0}, {kDt, 1.0, 0.5, 0.0, 0.0, 0.6}},
         true,
         true},
        // Right lifted, left low and still but scored 0.5: the support rule leaves it.
        {"ScoreOfHalfLeavesAFootFreeAndSupportDoesNotOverrideIt",
         {{0.0, 0.0, 0.0, 0.0, 0.2, 0.5}, {kDt, 0.0, 0.0, 0.0, 0.2, 0.5}},
         false,
         false},
        // Right lifted 0.2 m and free; left at 5 cm sliding 0.4 m/s, too high and fast to
        // engage by itself.
        {"SupportRulePlantsTheLowFoot",
         {{0.0, 0.0, 0.2, 0.0, 0.2}, {kDt, 0.04, 0.05, 0.0, 0.2}},
         true,
         false},
        {"SupportRuleOffLeavesIt",
         {{0.0, 0.0, 0.2, 0.0, 0.2}, {kDt, 0.04, 0.05, 0.0, 0.2}},
         false,
         false,
         0.0},
        {"BothLiftedNeitherPlanted",
         {{0.0, 0.0, 0.2, 0.0, 0.2}, {kDt, 0.0, 0.15, 0.0, 0.2}},
         false,
         false},
        // Left lifted high and free: the right foot at 6 cm, too fast to engage, is kept planted.
        {"SupportRulePlantsTheRightFootUnderALiftedLeft",
         {{0.0, 0.0, 0.3, 0.0, 0.2}, {kDt, 0.0, 0.3, 0.04, 0.06}},
         false,
         true},
        {"MissingAnkleReleasesItsFoot",
         {{0.0, 0.0, 0.0, 0.0, 0.0}, {kDt, std::nullopt, 0.0, 0.0, 0.0}},
         false,
         true},
    }),
    testing::CaseLabel());

TEST(FootContactDetectorTest, WeightsEaseWithTheirTimeConstants) {
  const RetargetingData standing = Standing();
  FootContactConfig settings;
  settings.support_lift_m = 0.0;
  FootContactDetector detector(settings, standing);
  // Left free, right planted: weights snap to the flags on the first call.
  detector.Update(Frame({0.0, 0.0, 0.2, 0.0, 0.0}), 0.0, std::nullopt, std::nullopt);
  EXPECT_EQ(detector.States()[0].weight, 0.0);
  EXPECT_EQ(detector.States()[1].weight, 1.0);
  // One 1/30 s frame later the left lands and the right lifts.
  const double dt = 1.0 / 30.0;
  detector.Update(Frame({dt, 0.0, 0.0, 0.0, 0.2}), dt, std::nullopt, std::nullopt);
  EXPECT_NEAR(detector.States()[0].weight, 1.0 - std::exp(-dt / 0.08), 1e-12);
  EXPECT_NEAR(detector.States()[0].weight, 0.34, 0.005);
  EXPECT_NEAR(detector.States()[1].weight, std::exp(-dt / 0.12), 1e-12);
  EXPECT_NEAR(detector.States()[1].weight, 0.76, 0.005);
}

// After a gap the first valid frame has no last position to measure from, so the speed is the
// one measured before the gap.
TEST(FootContactDetectorTest, SpeedAfterAGapIsTheOneBeforeIt) {
  const RetargetingData standing = Standing();
  FootContactDetector detector(FootContactConfig{}, standing);
  detector.Update(Frame({0.0, 0.0, 0.0, 0.0, 0.0}), 0.0, std::nullopt, std::nullopt);
  detector.Update(Frame({0.1, 0.02, 0.0, 0.0, 0.0}), 0.1, std::nullopt, std::nullopt);
  EXPECT_NEAR(detector.States()[0].speed, 0.2, 1e-12);
  detector.Update(Frame({0.2, std::nullopt, 0.0, 0.0, 0.0}), 0.2, std::nullopt, std::nullopt);
  EXPECT_FALSE(detector.States()[0].contact);
  detector.Update(Frame({0.3, 5.0, 0.0, 0.0, 0.0}), 0.3, std::nullopt, std::nullopt);
  EXPECT_NEAR(detector.States()[0].speed, 0.2, 1e-12);
  EXPECT_TRUE(detector.States()[0].contact);
}

// The detector keeps the standing ankle heights it was given: the lane's calibration record
// replaced by a recalibration (here raised to 0.5 m) does not change the lift it measures.
TEST(FootContactDetectorTest, ReplacedCalibrationRecordDoesNotReachTheDetector) {
  RetargetingData lane_record = Standing();
  FootContactDetector detector(FootContactConfig{}, lane_record);
  lane_record.ankle_height = {0.5, 0.5};
  detector.Update(Frame({0.0, 0.0, 0.04, 0.0, 0.0}), 0.0, std::nullopt, std::nullopt);
  EXPECT_NEAR(detector.States()[0].lift, 0.04, 1e-12);
  EXPECT_NEAR(detector.States()[1].lift, 0.0, 1e-12);
  EXPECT_TRUE(detector.States()[1].contact);
}

TEST(FootContactDetectorTest, NanLiftNeverEngages) {
  const RetargetingData standing = Standing();
  FootContactConfig settings;
  settings.support_lift_m = 0.0;
  FootContactDetector detector(settings, standing);
  BodyKeypointFrame frame = Frame({0.0, 0.0, 0.0, 0.0, 0.0});
  frame.keypoints[kLeftAnkle].z = std::nan("");
  detector.Update(frame, 0.0, std::nullopt, std::nullopt);
  EXPECT_FALSE(detector.States()[0].contact);
  EXPECT_TRUE(detector.States()[1].contact);
}

}  // namespace
}  // namespace quorvel
