/*
 * Checks how bone lengths are collected and compared. FeedBoneLengths measures a reconstructed
 * body and adds each usable length to the history of its bone, and a history keeps a limited
 * number of recent samples. Medians of these histories are then set against another set of
 * lengths, either bone by bone or as sums against an actor's profile. Too few samples, or too few
 * bones in common, have to give no value instead of a number.
 */
#include "core/ActorProfile.h"
#include "pipeline/perception/BoneLengths.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvel {
namespace {

// Histories where bone i holds `count` samples of `length(i)`, plus ascending jitter.
BoneLengthHistories Filled(std::size_t count,
                           double length_m,
                           std::size_t bones = kTrackedBoneCount) {
  BoneLengthHistories histories;
  // Bones from `bones` upwards keep empty histories. With ten samples the upper median is the
  // sixth, so it lies 0.005 above `length_m`.
  for (std::size_t i = 0; i < bones; ++i) {
    for (std::size_t s = 0; s < count; ++s)
      histories[i].Add(length_m + 0.001 * static_cast<double>(s));
  }
  return histories;
}

TEST(BoneLengthHistory, KeepsTheLatest300Samples) {
  BoneLengthHistory history;
  // Adds 0 to 300, one more than fits: the 0 has to go and the 1 becomes the front.
  for (int i = 0; i < 301; ++i) history.Add(i);
  ASSERT_EQ(history.Samples().size(), 300u);
  EXPECT_EQ(history.Samples().front(), 1.0);
  EXPECT_EQ(history.Samples().back(), 300.0);
}

TEST(BoneLengthMedians, TakeTheUpperMiddleAndNeedEnoughSamples) {
  BoneLengthHistories histories;
  // The samples come unsorted. Sorted they are 1, 2, 3, 4, and index 4 / 2 = 2 gives 3.
  for (double v : {4.0, 1.0, 3.0, 2.0}) histories[0].Add(v);
  for (double v : {5.0, 7.0, 6.0}) histories[1].Add(v);
  histories[2].Add(9.0);
  const BoneLengths medians = BoneLengthMedians(histories, 2);
  EXPECT_EQ(medians[0], 3.0) << "upper of the two middle values, no averaging";
  EXPECT_EQ(medians[1], 6.0);
  EXPECT_FALSE(medians[2].has_value()) << "one sample, two needed";
  EXPECT_FALSE(medians[3].has_value()) << "empty";
  // An empty history meets a minimum of 0, yet it has no middle sample to return.
  EXPECT_FALSE(BoneLengthMedians(BoneLengthHistories{}, 0)[0].has_value()) << "empty, none needed";
}

TEST(FeedBoneLengths, NeedsBothEndsWithConfidence) {
  ReconstructedBody body;
  // A slot holds x, y, z in metres and the valid flag. Shoulder and elbow differ only in height,
  // by 1.5 - 1.2 = 0.3 m, the length expected for bone 0.
  body.slots[kLeftShoulder] = {0, 0, 1.5, true};
  body.slots[kLeftElbow] = {0, 0, 1.2, true};
  body.slots[kRightShoulder] = {0.4, 0, 1.5, true};
  body.slots[kRightElbow] = {0.4, 0, 1.2, true};
  // The left hip is set without its partner, so the hip width has one usable end and must not be
  // stored.
  body.slots[kLeftHip] = {0, 0, 1.0, true};
  body.confidences.fill(1.0f);
  body.confidences[kRightElbow] = 0.49f;
  BoneLengthHistories histories;
  FeedBoneLengths(body, histories);
  ASSERT_EQ(histories[0].Samples().size(), 1u);
  EXPECT_NEAR(histories[0].Samples()[0], 0.3, 1e-12);
  EXPECT_TRUE(histories[2].Samples().empty()) << "confidence below 0.5";
  EXPECT_TRUE(histories[9].Samples().empty()) << "right hip invalid";
  EXPECT_NEAR(histories[8].Samples()[0], 0.4, 1e-12) << "shoulder width";
}

// A body slot whose coordinates are not numbers (a valid flag with NaN inside) gives a length
// that is no number: stored, it would poison every later median of the bone.
TEST(FeedBoneLengths, StoresNoNonFiniteSample) {
  // The flags are valid and the confidences full, so nothing but a check of the length itself can
  // keep these samples out. One elbow leads to NaN, the other to infinity.
  ReconstructedBody body;
  body.slots[kLeftShoulder] = {0, 0, 1.5, true};
  body.slots[kLeftElbow] = {std::numeric_limits<double>::quiet_NaN(), 0, 1.2, true};
  body.slots[kRightShoulder] = {0.4, 0, 1.5, true};
  body.slots[kRightElbow] = {0.4, 0, std::numeric_limits<double>::infinity(), true};
  body.confidences.fill(1.0f);
  BoneLengthHistories histories;
  FeedBoneLengths(body, histories);
  EXPECT_TRUE(histories[0].Samples().empty()) << "left upper arm";
  EXPECT_TRUE(histories[1].Samples().empty()) << "right upper arm";
  // One bad elbow must not cost the body its other bones: both shoulders are finite, and 0.4 m
  // apart.
  ASSERT_EQ(histories[8].Samples().size(), 1u) << "the shoulder width is still measured";
  EXPECT_NEAR(histories[8].Samples()[0], 0.4, 1e-12);
}

TEST(HistoryDeviation, IsTheMedianRelativeDifferenceOverAtLeastFourBones) {
  BoneLengths lane;
  lane[0] = 0.30;
  lane[1] = 0.25;
  lane[2] = 0.30;
  EXPECT_FALSE(HistoryDeviation(Filled(1, 0.33), lane).has_value()) << "three bones";
  // A length of 0 cannot serve as the divisor of a ratio, so this bone does not count as the
  // fourth.
  lane[3] = 0.0;
  EXPECT_FALSE(HistoryDeviation(Filled(1, 0.33), lane).has_value()) << "a lane length of 0";
  lane[3] = 0.25;
  // Track medians 0.33 everywhere: ratios 0.1, 0.32, 0.1, 0.32; the upper median is 0.32.
  EXPECT_NEAR(*HistoryDeviation(Filled(1, 0.33), lane), 0.32, 1e-12);
}

// The ten samples run from 0.330 to 0.339 with upper median 0.335. Four bones sum to 1.34 m
// against 1.2 m in the profile, a deviation of about 0.117.
TEST(ProfileScaleDeviation, ComparesSummedLengths) {
  BoneLengths profile;
  for (int i = 0; i < 4; ++i) profile[i] = 0.3;
  EXPECT_NEAR(
      *ProfileScaleDeviation(Filled(10, 0.33), profile), 0.33 / 0.3 - 1.0 + 0.005 / 0.3, 1e-9);
  // Ten samples are enough for a bone and nine are not.
  EXPECT_FALSE(ProfileScaleDeviation(Filled(9, 0.33), profile).has_value()) << "nine samples";
  // Bone 3 has a profile length but an empty history, and that withholds the whole result instead
  // of comparing the other three.
  EXPECT_FALSE(ProfileScaleDeviation(Filled(10, 0.33, 3), profile).has_value())
      << "a profiled bone without samples";
  profile[3].reset();
  EXPECT_FALSE(ProfileScaleDeviation(Filled(10, 0.33), profile).has_value()) << "three bones";
}

TEST(ProfileBoneLengths, ReadsTheNamedPositiveLengths) {
  ActorProfile profile;
  profile.bone_lengths_m = {
      {"left_upper_arm", 0.3f}, {"right_shank", 0.42f}, {"left_thigh", 0.0f}, {"neck", 0.1f}};
  const BoneLengths lengths = ProfileBoneLengths(profile);
  // The profile stores floats. Widening the same float literal makes the comparison exact, whereas
  // the double 0.3 is a slightly different number.
  EXPECT_EQ(lengths[0], static_cast<double>(0.3f));
  EXPECT_EQ(lengths[7], static_cast<double>(0.42f));
  EXPECT_FALSE(lengths[4].has_value()) << "not above 0";
  EXPECT_FALSE(lengths[1].has_value()) << "missing";
  EXPECT_FALSE(lengths[8].has_value());
  EXPECT_FALSE(lengths[9].has_value());
}

}  // namespace
}  // namespace quorvel
