#include "pipeline/solve/StandingPoseCollector.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

// An upright actor standing with heels and toes on the floor (z = 0); the neck leans
// `lean_deg` forward over the hip centre.
ReconstructedBody Standing(double lean_deg = 0.0, double ankle_z = 0.08) {
  ReconstructedBody body;
  const auto set = [&](std::size_t slot, double x, double y, double z) {
    body.slots[slot] = {x, y, z, true};
    body.confidences[slot] = 1.0f;
  };
  set(kHipCentre, 0.0, 0.0, 0.95);
  set(kNeck, 0.0, -0.5 * std::tan(lean_deg * kDeg), 1.45);
  set(kLeftShoulder, 0.18, 0.0, 1.42);
  set(kRightShoulder, -0.18, 0.0, 1.42);
  set(kLeftHip, 0.1, 0.0, 0.95);
  set(kRightHip, -0.1, 0.0, 0.95);
  set(kLeftKnee, 0.1, 0.0, 0.5);
  set(kRightKnee, -0.1, 0.0, 0.5);
  set(kLeftAnkle, 0.1, 0.0, ankle_z);
  set(kRightAnkle, -0.1, 0.0, ankle_z);
  set(kLeftHeel, 0.1, 0.05, 0.0);
  set(kRightHeel, -0.1, 0.05, 0.0);
  set(kLeftBigToe, 0.1, -0.15, 0.0);
  set(kRightBigToe, -0.1, -0.15, 0.0);
  return body;
}

StandingPoseCollector::Options Live() { return StandingPoseCollector::Options{}; }

// Feeds `count` standing frames without contact scores.
void Feed(StandingPoseCollector& c, int count, const ReconstructedBody& frame = Standing()) {
  for (int i = 0; i < count; ++i) c.AddFrame(frame, {});
}

TEST(StandingPoseCollectorTest, NotSteadyUntilThirtyFootHeightsExist) {
  StandingPoseCollector c(Live());
  for (int frame = 1; frame <= 8; ++frame) {
    c.AddFrame(Standing(), {});
    // Four foot points a frame: the 8th frame's own heights make 32.
    EXPECT_EQ(c.Status(),
              frame < 8 ? StandingPoseCollector::kNotSteady : StandingPoseCollector::kAccepted)
        << frame;
  }
  EXPECT_EQ(c.SampleCount(), 1u);
}

struct CheckCase {
  std::string label;
  std::function<void(ReconstructedBody&)> change;
  HeelContactScores scores;
  std::int32_t status;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.label; }

class StandingCheckTable : public ::testing::TestWithParam<CheckCase> {};

// After a floor estimate exists (at z = 0), one frame is checked and recorded.
TEST_P(StandingCheckTable, GivesTheFirstFailingTestsCode) {
  StandingPoseCollector c(Live());
  Feed(c, 10);
  const std::size_t before = c.SampleCount();
  ReconstructedBody frame = Standing();
  GetParam().change(frame);
  c.AddFrame(frame, GetParam().scores);
  EXPECT_EQ(c.Status(), GetParam().status);
  EXPECT_EQ(c.SampleCount(), before + (GetParam().status == 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Frames,
    StandingCheckTable,
    ::testing::ValuesIn(std::vector<CheckCase>{
        {"Standing", [](ReconstructedBody&) {}, {}, 0},
        {"HeelAtTheLimit", [](ReconstructedBody& b) { b.slots[kLeftHeel].z = 0.05; }, {}, 0},
        {"HeelAHairHigher",
         [](ReconstructedBody& b) { b.slots[kLeftHeel].z = std::nextafter(0.05, 1.0); },
         {},
         2},
        {"LeanAtTheLimit", [](ReconstructedBody& b) { b = Standing(12.0 - 1e-9); }, {}, 0},
        {"LeanPastTheLimit", [](ReconstructedBody& b) { b = Standing(12.01); }, {}, 3},
        {"NeckBelowHips", [](ReconstructedBody& b) { b.slots[kNeck].z = 0.9; }, {}, 3},
        {"KneeMissing", [](ReconstructedBody& b) { b.slots[kLeftKnee].valid = false; }, {}, 1},
        {"HeelMissing", [](ReconstructedBody& b) { b.slots[kRightHeel].valid = false; }, {}, 1},
        {"ScoreOfHalf",
         [](ReconstructedBody& b) { b.slots[kLeftHeel].z = -1.0; },
         {0.5, std::nullopt},
         2},
        // Above the threshold the left heel passes with no height test; the right heel is
        // still tested by height.
        {"ScoreJustAboveSkipsTheHeightTest",
         [](ReconstructedBody& b) { b.slots[kLeftHeel].z = 0.3; },
         {0.51, std::nullopt},
         0},
        {"RightHeelStillTestedByHeight",
         [](ReconstructedBody& b) { b.slots[kRightHeel].z = 0.3; },
         {0.51, std::nullopt},
         2},
    }),
    testing::CaseLabel());

// A refused frame's heel and toe heights still enter the floor history.
TEST(StandingPoseCollectorTest, RefusedFrameStillFeedsTheFloorHistory) {
  StandingPoseCollector c(Live());
  ReconstructedBody no_knee = Standing();
  no_knee.slots[kLeftKnee].valid = false;
  Feed(c, 8, no_knee);
  EXPECT_EQ(c.SampleCount(), 0u);
  EXPECT_EQ(c.GroundHeight(), 0.0);
}

// Thirty steady samples whose halves differ by 12 mm in median ankle height: not ready, status
// 4, progress 0.6 + 0.39 * 10 / 12.
TEST(StandingPoseCollectorTest, DriftingWindowIsNotReady) {
  StandingPoseCollector c(Live());
  Feed(c, 8);  // floor estimate; one sample
  Feed(c, 14, Standing(0.0, 0.08));
  Feed(c, 15, Standing(0.0, 0.092));
  ASSERT_EQ(c.SampleCount(), 30u);
  EXPECT_NEAR(c.Spread(), 0.012, 1e-12);
  EXPECT_FALSE(c.IsReady());
  EXPECT_EQ(c.Status(), StandingPoseCollector::kNotSteady);
  EXPECT_NEAR(c.Progress(), 0.6 + 0.39 * (0.01 / 0.012), 1e-9);
  EXPECT_NEAR(c.Progress(), 0.925, 1e-9);
  // Steady frames at the new height fill the window until the halves agree.
  int more = 0;
  while (!c.IsReady() && more < 300) {
    c.AddFrame(Standing(0.0, 0.092), {});
    ++more;
  }
  EXPECT_TRUE(c.IsReady());
  EXPECT_EQ(c.Progress(), 1.0);
  EXPECT_EQ(c.Status(), StandingPoseCollector::kAccepted);
}

TEST(StandingPoseCollectorTest, NoNeededSamplesIsFullProgressButNotReadyBelowTwo) {
  StandingPoseCollector::Options options = Live();
  options.needed_samples = 0;
  StandingPoseCollector c(options);
  EXPECT_EQ(c.Progress(), 1.0);
  EXPECT_FALSE(c.IsReady());
  Feed(c, 9);
  EXPECT_EQ(c.SampleCount(), 2u);
  EXPECT_TRUE(c.IsReady());
}

TEST(StandingPoseCollectorTest, ResetEmptiesTheFloorHistoryToo) {
  StandingPoseCollector c(Live());
  Feed(c, 10);
  c.Reset();
  EXPECT_EQ(c.SampleCount(), 0u);
  EXPECT_EQ(c.Status(), StandingPoseCollector::kAccepted);
  c.AddFrame(Standing(), {});
  EXPECT_EQ(c.Status(), StandingPoseCollector::kNotSteady);
}

// The 301st accepted frame pushes the oldest out; the window then measures what it holds.
TEST(StandingPoseCollectorTest, FullWindowDropsTheOldest) {
  StandingPoseCollector c(Live());
  Feed(c, 8);  // first sample at ankle 0.08
  ReconstructedBody marked = Standing(0.0, 0.08);
  for (int i = 1; i < 300; ++i) {
    marked.slots[kLeftAnkle].x = i;
    c.AddFrame(marked, {});
  }
  ASSERT_EQ(c.SampleCount(), 300u);
  EXPECT_EQ(c.Sample(0).slots[kLeftAnkle].x, 0.1);
  marked.slots[kLeftAnkle].x = 300;
  c.AddFrame(marked, {});
  EXPECT_EQ(c.SampleCount(), 300u);
  EXPECT_EQ(c.Sample(0).slots[kLeftAnkle].x, 1.0);
  EXPECT_EQ(c.Sample(299).slots[kLeftAnkle].x, 300.0);
}

}  // namespace
}  // namespace quorvel
