/*
 * Feeds short hand-made keypoint sequences with explicit times through the body and hand filters
 * and compares the output with values worked out from the input. The filters keep state between
 * calls, so the order and the times of the Filter calls are part of each case. Covered are the
 * smoothing strength, repeated times, keypoints that are lost, late or return, and negative
 * settings. The last test covers the separate step that moves a hand onto the body's wrist.
 */
#include "pipeline/solve/BodyKeypointFilter.h"
#include "pipeline/solve/HandKeypointFilter.h"
#include "pipeline/solve/HandKeypointOffsets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quorvel {
namespace {

constexpr double kDt = 1.0 / 30.0;

// Each slot gets its own position and weight, so a filter that mixed up slots would be noticed.
BodyKeypointFrame StillBody() {
  BodyKeypointFrame frame;
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    frame.keypoints[k] = {0.1 * k, -0.05 * k, 1.0 + 0.01 * k, true};
    frame.weights[k] = 0.5 + 0.01 * k;
  }
  return frame;
}

BodyKeypointFilter DefaultFilter() {
  const SmoothingConfig s;
  return BodyKeypointFilter(s.body_root, s.body_limb, s.body_extremity, s.d_cutoff);
}

TEST(BodyKeypointFilterTest, FirstFrameAndStillKeypointsComeOutExactly) {
  BodyKeypointFilter filter = DefaultFilter();
  BodyKeypointFrame in = StillBody();
  in.keypoints[3].valid = false;
  BodyKeypointFrame out;
  for (int frame = 0; frame < 10; ++frame) {
    filter.Filter(out, in, frame * kDt);
    for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
      EXPECT_EQ(out.keypoints[k].valid, k != 3);
      if (k == 3) continue;
      // alpha * x + (1 - alpha) * x rounds to within an ulp of x.
      EXPECT_DOUBLE_EQ(out.keypoints[k].x, in.keypoints[k].x);
      EXPECT_DOUBLE_EQ(out.keypoints[k].z, in.keypoints[k].z);
    }
    // Weights pass through unsmoothed, including that of the invalid slot 3.
    EXPECT_EQ(out.weights, in.weights);
  }
}

// A root keypoint with beta 0 steps 1 m: the next output moves by alpha of the step, with
// alpha = 1 / (1 + 1 / (2 pi 1.2 / 30)), about 0.2.
TEST(BodyKeypointFilterTest, StepMovesByAlphaOfTheCutoff) {
  BodyKeypointFilter filter({1.2, 0.0}, {0.9, 3.2}, {0.95, 3.8}, 1.0);
  BodyKeypointFrame in = StillBody();
  BodyKeypointFrame out;
  filter.Filter(out, in, 0.0);
  const double x0 = in.keypoints[0].x;
  in.keypoints[0].x += 1.0;
  filter.Filter(out, in, kDt);
  // 2 pi * 1.2 / 30 is 0.2513, its inverse 3.979, so alpha is 1 / 4.979 = 0.2008. Beta 0 keeps the
  // cutoff at 1.2 however fast the keypoint moves.
  const double alpha = 1.0 / (1.0 + 1.0 / (6.283185307179586 * 1.2 / 30.0));
  EXPECT_NEAR(out.keypoints[0].x - x0, alpha, 1e-12);
  EXPECT_NEAR(alpha, 0.2, 0.005);
}

TEST(BodyKeypointFilterTest, RepeatedTimeFreezesEvenForMissingKeypoints) {
  BodyKeypointFilter filter = DefaultFilter();
  BodyKeypointFrame in = StillBody();
  BodyKeypointFrame first;
  filter.Filter(first, in, 0.0);
  in.keypoints[5].x += 0.5;
  BodyKeypointFrame second;
  filter.Filter(second, in, kDt);
  // Same time as the second frame but different content: keypoint 5 jumps and keypoint 6
  // disappears. Both changes must be ignored, so slot 6 still comes out valid.
  BodyKeypointFrame moved = in;
  moved.keypoints[5].x += 1.0;
  moved.keypoints[6].valid = false;
  BodyKeypointFrame third;
  filter.Filter(third, moved, kDt);
  for (std::size_t k = 0; k < kBodyKeypointCount; ++k) {
    EXPECT_TRUE(third.keypoints[k].valid);
    EXPECT_EQ(third.keypoints[k].x, second.keypoints[k].x);
  }
  // No state changed: the next frame continues from the second one.
  BodyKeypointFilter reference = DefaultFilter();
  // The reference sees the same frames without the repeated call. Had the repeat touched the
  // state, the 1 m jump of keypoint 5 would make the two outputs differ.
  BodyKeypointFrame a;
  BodyKeypointFrame b;
  reference.Filter(a, StillBody(), 0.0);
  reference.Filter(a, in, kDt);
  reference.Filter(a, in, 2 * kDt);
  filter.Filter(b, in, 2 * kDt);
  EXPECT_EQ(a.keypoints[5].x, b.keypoints[5].x);
}

// A lost keypoint is held while the time since it was last seen is within hold_s: with 0.1 and
// steps of 0.04 the frames at 0.04 and 0.08 hold it, and the one at 0.12 drops it.
struct HoldCase {
  const char* label;
  double hold_s;
  double dt;
  int held_frames;
};

class KeypointHoldTable : public ::testing::TestWithParam<HoldCase> {};

TEST_P(KeypointHoldTable, LostKeypointIsHeldThenDropped) {
  BodyKeypointFilter filter = DefaultFilter();
  filter.hold_time = GetParam().hold_s;
  BodyKeypointFrame in = StillBody();
  BodyKeypointFrame out;
  filter.Filter(out, in, 0.0);
  in.keypoints[9].valid = false;
  // Two frames past the hold show that the keypoint stays dropped.
  for (int frame = 1; frame <= GetParam().held_frames + 2; ++frame) {
    filter.Filter(out, in, frame * GetParam().dt);
    EXPECT_EQ(out.keypoints[9].valid, frame <= GetParam().held_frames) << frame;
    if (out.keypoints[9].valid) {
      EXPECT_DOUBLE_EQ(out.keypoints[9].x, 0.9);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hold,
                         KeypointHoldTable,
                         ::testing::Values(HoldCase{"NoHold", 0.0, 0.04, 0},
                                           HoldCase{"TwoFrames", 0.1, 0.04, 2}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(BodyKeypointFilterTest, KeypointFirstSeenLateComesOutUnfiltered) {
  BodyKeypointFilter filter = DefaultFilter();
  BodyKeypointFrame in = StillBody();
  in.keypoints[20].valid = false;
  BodyKeypointFrame out;
  for (int frame = 0; frame < 9; ++frame) filter.Filter(out, in, frame * kDt);
  in.keypoints[20] = {5.0, 5.0, 5.0, true};
  filter.Filter(out, in, 9 * kDt);
  EXPECT_TRUE(out.keypoints[20].valid);
  // Exact equality shows that the first valid sample is taken over as it is; blending with any
  // earlier state would pull it away from 5.0.
  EXPECT_EQ(out.keypoints[20].x, 5.0);
}

// After a gap the velocity uses the position from before the gap: a keypoint that moved while
// lost catches up faster than a fresh step would.
TEST(BodyKeypointFilterTest, ReappearingKeypointCatchesUpWithoutReinitialising) {
  BodyKeypointFilter filter = DefaultFilter();
  BodyKeypointFrame in = StillBody();
  BodyKeypointFrame out;
  filter.Filter(out, in, 0.0);
  const double x0 = in.keypoints[0].x;
  in.keypoints[0].valid = false;
  filter.Filter(out, in, kDt);
  in.keypoints[0] = {x0 + 0.3, in.keypoints[0].y, in.keypoints[0].z, true};
  filter.Filter(out, in, 2 * kDt);
  EXPECT_GT(out.keypoints[0].x, x0);
  // A filter that started afresh would return exactly x0 + 0.3, so staying below it shows that the
  // old state survived the gap.
  EXPECT_LT(out.keypoints[0].x, x0 + 0.3);
}

// Negative settings are read as 0: the output stays finite and within the input's range
// instead of diverging.
TEST(BodyKeypointFilterTest, NegativeSettingsGiveFiniteBoundedOutput) {
  BodyKeypointFilter filter({-1.0, -5.0}, {-0.5, 2.0}, {1.0, -3.0}, -1.0);
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> jitter(-0.5, 0.5);
  BodyKeypointFrame in = StillBody();
  BodyKeypointFrame out;
  for (int frame = 0; frame < 100; ++frame) {
    for (auto& k : in.keypoints) k.x = jitter(rng);
    filter.Filter(out, in, frame * kDt);
    for (const auto& k : out.keypoints) {
      ASSERT_TRUE(std::isfinite(k.x)) << frame;
      // Each output should be a weighted mean of inputs within 0.5 of zero, so it cannot leave
      // that range unless a weight falls outside 0 to 1.
      ASSERT_LE(std::abs(k.x), 0.5) << frame;
    }
  }
}

TEST(BodyKeypointFilterTest, ArmFilterOnlyWhenTheArmSettingsDiffer) {
  SmoothingConfig s;
  EXPECT_TRUE(NeedsArmFilter(s));  // the defaults differ
  s.arm_limb = s.body_limb;
  s.arm_extremity = s.body_extremity;
  EXPECT_FALSE(NeedsArmFilter(s));
  // NaN compares unequal to every number, so such a setting counts as different.
  s.arm_extremity.beta = std::nan("");
  EXPECT_TRUE(NeedsArmFilter(s));
}

TEST(HandKeypointFilterTest, BothHandsShareOneClockAndKeepWeights) {
  const SmoothingConfig s;
  HandKeypointFilter filter(s.hand, s.d_cutoff);
  HandKeypointFrame in;
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    in.left[k] = {0.01 * k, 0.0, 1.0, true};
    in.right[k] = {-0.01 * k, 0.0, 1.0, true};
    in.left_weights[k] = 0.3;
    in.right_weights[k] = 0.7;
  }
  HandKeypointFrame out;
  filter.Filter(out, in, 0.0);
  in.left[4].x += 0.1;
  in.right[4].x += 0.1;
  filter.Filter(out, in, kDt);
  // Both hands step by the same 0.1 and must move equally. If the hand filtered second took the
  // shared time for a repeated one, it would freeze and this would fail.
  EXPECT_NEAR(out.left[4].x - 0.04, out.right[4].x + 0.04, 1e-12);
  EXPECT_GT(out.left[4].x, 0.04);
  EXPECT_LT(out.left[4].x, 0.14);
  EXPECT_EQ(out.left_weights, in.left_weights);
  EXPECT_EQ(out.right_weights, in.right_weights);
}

TEST(HandKeypointOffsetsTest, HandMovesRigidlyOntoTheBodyWrist) {
  BodyKeypointFrame body;
  body.keypoints[kLeftWrist] = {1.0, 0.0, 1.0, true};
  HandKeypointFrame hands;
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    hands.left[k] = {1.1 + 0.01 * k, 0.0, 1.0 + 0.01 * k, true};
    hands.right[k] = {2.0, 0.0, 0.0, true};
  }
  // An invalid keypoint must keep both its flag and its coordinates.
  hands.left[7] = {9.0, 9.0, 9.0, false};
  // Apply changes the hands in place, so the comparison needs a copy taken beforehand.
  const HandKeypointFrame before = hands;
  HandKeypointOffsets::Apply(body, hands);
  for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
    if (k == 7) {
      EXPECT_FALSE(hands.left[k].valid);
      EXPECT_EQ(hands.left[k].x, 9.0);
      continue;
    }
    EXPECT_NEAR(hands.left[k].x - before.left[k].x, -0.1, 1e-12);
    EXPECT_NEAR(hands.left[k].y - before.left[k].y, 0.0, 1e-12);
    // No right body wrist: the right hand stays.
    EXPECT_EQ(hands.right[k].x, before.right[k].x);
  }
  // Slot 0 of the hand is its wrist: it starts at 1.1, the body's wrist is at 1.0, and the whole
  // hand takes the difference of -0.1.
  EXPECT_NEAR(hands.left[0].x, 1.0, 1e-12);
}

}  // namespace
}  // namespace quorvel
