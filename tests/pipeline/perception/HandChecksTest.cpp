/*
 * Exercises the geometric plausibility checks on 21-slot hand keypoint arrays: finger joint
 * angles, handedness, and the signed angle between two segments. Poses are turned into synthetic
 * keypoints, individual slots are invalidated where a case needs it, and the check's result is
 * compared with the expectation. Finger and chirality verdicts run from parameter tables, while
 * the chirality value and the signed angle have direct tests. Across all of them, missing data
 * must yield no value or no verdict rather than a rejection.
 */
#include "pipeline/perception/HandChecks.h"
#include "support/CaseLabel.h"
#include "support/StudioHands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>

namespace quorvel {
namespace {

using testing::HandPose;

// Every slot starts valid, so a test that needs a gap clears the flag on the returned array
// itself.
std::array<Keypoint3D, 21> Hand(bool left, const HandPose& pose, bool mirrored = false) {
  const std::array<Eigen::Vector3d, 21> points = testing::HandKeypoints(left, pose, 1.0, mirrored);
  std::array<Keypoint3D, 21> slots;
  for (int i = 0; i < 21; ++i) slots[i] = {points[i].x(), points[i].y(), points[i].z(), true};
  return slots;
}

std::set<int> InvalidSlots(const std::array<Keypoint3D, 21>& slots) {
  std::set<int> invalid;
  for (int i = 0; i < 21; ++i) {
    if (!slots[i].valid) invalid.insert(i);
  }
  return invalid;
}

// One row of the finger table: a pose change applied to a default hand, slots removed beforehand,
// and the outcome under the given limits.
struct FingerCase {
  std::string label;
  bool left = true;
  std::function<void(HandPose&)> pose;
  // Cleared before the check runs, to imitate keypoints that were already missing.
  std::set<int> invalid_before;
  FingerLimits limits;
  // Holds only the slots the check itself must clear; the test adds invalid_before to it before
  // comparing.
  std::set<int> expected_invalid;
  // Slots that were already invalid are not counted: with slot 8 missing, a bad index middle joint
  // clears only slot 7 and the count is 1, not 2.
  int expected_count = 0;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const FingerCase& c, std::ostream* os) { *os << c.label; }

class FingerAngleCases : public ::testing::TestWithParam<FingerCase> {};

TEST_P(FingerAngleCases, InvalidatesWhatLiesBeyondABadJoint) {
  const FingerCase& c = GetParam();
  HandPose pose;
  // StraightHand passes nullptr, and calling an empty std::function would throw, so the default
  // pose is kept.
  if (c.pose) c.pose(pose);
  std::array<Keypoint3D, 21> slots = Hand(c.left, pose);
  for (int i : c.invalid_before) slots[i].valid = false;
  // Taken after the removals, so the final loop compares with exactly what the check received.
  const std::array<Keypoint3D, 21> before = slots;
  EXPECT_EQ(CheckFingerAngles(slots, c.limits, c.left), c.expected_count);
  std::set<int> expected = c.expected_invalid;
  expected.insert(c.invalid_before.begin(), c.invalid_before.end());
  EXPECT_EQ(InvalidSlots(slots), expected);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(slots[i].x, before[i].x) << "coordinates stay";
}

// Zero switches a limit off rather than forbidding any bend; the AllLimitsOff row relies on this.
const FingerLimits kNoLimits{0.0, 0.0, 0.0, 0.0};

// Slots run from knuckle to tip in fours: 5-8 index, 9-12 middle, 13-16 ring, 17-20 little. A bad
// joint keeps its own slot and loses those further out, so a bad middle joint at 6 clears 7 and 8,
// while a bad end joint at 11 clears only 12. Empty braces for the limits select the FingerLimits
// defaults. Removing slot 17 takes away the palm axis, so a -60 bend can't be told from a +60 one
// and passes.
INSTANTIATE_TEST_SUITE_P(
    Hands,
    FingerAngleCases,
    ::testing::Values(
        FingerCase{"StraightHand", true, nullptr, {}, {}, {}, 0},
        FingerCase{
            "RelaxedFist", true, [](HandPose& p) { p = testing::CurledHand(1.0); }, {}, {}, {}, 0},
        FingerCase{"IndexMiddleJoint160",
                   true,
                   [](HandPose& p) { p.fingers[0].middle_deg = 160; },
                   {},
                   {},
                   {7, 8},
                   2},
        FingerCase{"IndexMiddleJoint160TipMissing",
                   true,
                   [](HandPose& p) { p.fingers[0].middle_deg = 160; },
                   {8},
                   {},
                   {7},
                   1},
        FingerCase{"RightIndexMiddleJoint160",
                   false,
                   [](HandPose& p) { p.fingers[0].middle_deg = 160; },
                   {},
                   {},
                   {7, 8},
                   2},
        FingerCase{"MiddleEndJoint130",
                   true,
                   [](HandPose& p) { p.fingers[1].end_deg = 130; },
                   {},
                   {},
                   {12},
                   1},
        FingerCase{"RingMiddleJointBentBack60",
                   true,
                   [](HandPose& p) { p.fingers[2].middle_deg = -60; },
                   {},
                   {},
                   {15, 16},
                   2},
        FingerCase{"RightRingMiddleJointBentBack60",
                   false,
                   [](HandPose& p) { p.fingers[2].middle_deg = -60; },
                   {},
                   {},
                   {15, 16},
                   2},
        FingerCase{"LittleEndJointBentBack50",
                   true,
                   [](HandPose& p) { p.fingers[3].end_deg = -50; },
                   {},
                   {},
                   {20},
                   1},
        FingerCase{"BackwardBendUnseenWithoutPalmAxis",
                   true,
                   [](HandPose& p) { p.fingers[2].middle_deg = -60; },
                   {17},
                   {},
                   {},
                   0},
        FingerCase{"BentBack40IsAllowed",
                   true,
                   [](HandPose& p) { p.fingers[1].middle_deg = -40; },
                   {},
                   {},
                   {},
                   0},
        FingerCase{"ThumbKnuckle120",
                   true,
                   [](HandPose& p) { p.thumb_knuckle_deg = 120; },
                   {},
                   {},
                   {3, 4},
                   2},
        FingerCase{
            "ThumbJoint120", true, [](HandPose& p) { p.thumb_joint_deg = 120; }, {}, {}, {4}, 1},
        FingerCase{"AllLimitsOff",
                   true,
                   [](HandPose& p) {
                     // With the default limits, an index bend of 160 and a thumb knuckle bend of
                     // 120 already fail, so these larger ones pass only because the limits are
                     // off.
                     p.fingers[0].middle_deg = 170;
                     p.fingers[1].end_deg = -90;
                     p.thumb_knuckle_deg = 150;
                   },
                   {},
                   kNoLimits,
                   {},
                   0}),
    testing::CaseLabel());

struct ChiralityCase {
  std::string label;
  // Empty when no chirality could be computed, which must count as plausible.
  std::optional<double> chirality;
  bool left = true;
  // Magnitudes below this are too weak to judge; zero disables the judgement altogether.
  double threshold = 0.05;
  bool plausible = true;
};

void PrintTo(const ChiralityCase& c, std::ostream* os) { *os << c.label; }

class ChiralityCases : public ::testing::TestWithParam<ChiralityCase> {};

TEST_P(ChiralityCases, JudgesOnlyClearHandedness) {
  const ChiralityCase& c = GetParam();
  EXPECT_EQ(IsPlausibleChirality(c.chirality, c.left, c.threshold), c.plausible);
}

INSTANTIATE_TEST_SUITE_P(
    Values,
    ChiralityCases,
    ::testing::Values(ChiralityCase{"LeftSlightlyPositive", 0.03, true, 0.05, true},
                      ChiralityCase{"LeftClearlyPositive", 0.2, true, 0.05, false},
                      ChiralityCase{"LeftNegative", -0.2, true, 0.05, true},
                      ChiralityCase{"RightSlightlyNegative", -0.03, false, 0.05, true},
                      ChiralityCase{"RightClearlyNegative", -0.2, false, 0.05, false},
                      ChiralityCase{"RightPositive", 0.2, false, 0.05, true},
                      ChiralityCase{"AtThresholdIsJudged", 0.05, true, 0.05, false},
                      ChiralityCase{"ThresholdOff", 0.9, true, 0.0, true},
                      ChiralityCase{"NoValue", std::nullopt, true, 0.05, true}),
    testing::CaseLabel());

TEST(HandChirality, HasTheSignOfTheSideAndFlipsWhenMirrored) {
  const HandPose pose = testing::CurledHand(0.4);
  EXPECT_LT(*HandChirality(Hand(true, pose)), -0.1);
  EXPECT_GT(*HandChirality(Hand(false, pose)), 0.1);
  EXPECT_NEAR(*HandChirality(Hand(true, pose, true)), -*HandChirality(Hand(true, pose)), 1e-12);
  // The mirrored left hand has a value above 0.1, which is past the 0.05 threshold with the wrong
  // sign for its claimed side.
  EXPECT_FALSE(IsPlausibleChirality(HandChirality(Hand(true, pose, true)), true, 0.05));
  EXPECT_FALSE(IsPlausibleChirality(HandChirality(Hand(false, pose, true)), false, 0.05));
}

TEST(HandChirality, NeedsFourDistinctPoints) {
  // The value depends on these four slots, so losing any one of them must give an empty result.
  for (int missing : {0, 2, 5, 17}) {
    std::array<Keypoint3D, 21> slots = Hand(true, HandPose{});
    slots[missing].valid = false;
    EXPECT_FALSE(HandChirality(slots).has_value()) << "slot " << missing;
  }
  std::array<Keypoint3D, 21> coinciding = Hand(true, HandPose{});
  // Copies the valid flag too, so the empty result comes from the coinciding positions and not
  // from a missing slot.
  coinciding[5] = coinciding[0];
  EXPECT_FALSE(HandChirality(coinciding).has_value());
  EXPECT_TRUE(IsPlausibleChirality(HandChirality(coinciding), true, 0.05));
}

TEST(SignedJointAngle, IsZeroForAStraightChainAndSignedByThePalmAxis) {
  const Keypoint3D a{0, 0, 0, true};
  const Keypoint3D b{1, 0, 0, true};
  EXPECT_NEAR(*SignedJointAngle(a, b, {2, 0, 0, true}, std::nullopt, true), 0.0, 1e-12);
  // Turns the second segment 0.5 rad towards -Y, about 28.65 degrees. The cross product of the two
  // segments then points along -Z, the same way as the axis below, which makes the bend positive
  // for a left hand and negative for a right one.
  const Keypoint3D down{1 + std::cos(0.5), -std::sin(0.5), 0, true};
  const double bend_deg = 0.5 * 180.0 / M_PI;
  // Left hand frame: palm axis from index to little knuckle points along -Z.
  const cv::Vec3d axis(0, 0, -1);
  EXPECT_NEAR(*SignedJointAngle(a, b, down, axis, true), bend_deg, 1e-9);
  EXPECT_NEAR(*SignedJointAngle(a, b, down, axis, false), -bend_deg, 1e-9);
  // Without an axis the angle is unsigned, so even the right hand gets a positive value.
  EXPECT_NEAR(*SignedJointAngle(a, b, down, std::nullopt, false), bend_deg, 1e-9);
  // The third point equals b, so the second segment has no direction to measure.
  EXPECT_FALSE(SignedJointAngle(a, b, {1, 0, 0, true}, axis, true).has_value()) << "zero segment";
  EXPECT_FALSE(SignedJointAngle(a, b, {2, 0, 0, false}, axis, true).has_value()) << "invalid";
  // A straight chain has no side; a side that is zero counts as flexion.
  EXPECT_NEAR(*SignedJointAngle(a, b, {2, 0, 0, true}, axis, true), 0.0, 1e-12);
}

}  // namespace
}  // namespace quorvel
