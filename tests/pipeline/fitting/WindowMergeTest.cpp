/*
 * Checks how the results of overlapping frame windows are blended back into one take. The weight
 * tests pin the cross-fade to a linear ramp sampled at frame centres, so the windows that share a
 * frame add up to one there. The cost test sums the histories of several windows iteration by
 * iteration, although their lengths differ.
 */
#include "pipeline/fitting/WindowMerge.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

TEST(CrossFadeWeightTest, TwoWindowsOfTwelveHundredAndOne) {
  const std::vector<FrameRange> plan{{0, 631}, {571, 1201}};
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 570), 1.0);
  // The shared frames are 571 to 630, 60 in all, and the later window weighs (frame - 571 + 0.5) /
  // 60, so frame 600 gives 29.5 / 60.
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 571), 0.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 571), 1 - 0.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 600), 29.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 600), 30.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 601), 30.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 601), 29.5 / 60);
  // Ends are exclusive, so frame 631 is the first that window 1 holds alone.
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 631), 1.0);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 1200), 1.0);
}

TEST(CrossFadeWeightTest, WeightsSumToOneAndStayInsideTheOpenInterval) {
  const std::vector<FrameRange> plan{{0, 1040}, {980, 2020}, {1960, 3000}};
  std::vector<double> sum(3000, 0.0);
  for (size_t i = 0; i < plan.size(); ++i) {
    for (size_t j = plan[i].start; j < plan[i].end; ++j) {
      const double m = CrossFadeWeight(plan, i, j);
      const bool shared =
          (i > 0 && j < plan[i - 1].end) || (i + 1 < plan.size() && j >= plan[i + 1].start);
      if (shared) {
        EXPECT_GT(m, 0.0);
        EXPECT_LT(m, 1.0);
      } else {
        EXPECT_EQ(m, 1.0);
      }
      sum[j] += m;
    }
  }
  for (size_t j = 0; j < sum.size(); ++j) EXPECT_NEAR(sum[j], 1.0, 1e-12) << "frame " << j;
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 0, 980), 1 - 0.5 / 60);
  EXPECT_DOUBLE_EQ(CrossFadeWeight(plan, 1, 1039), 1 - 0.5 / 60);
}

TEST(MergeCostHistoriesTest, ShorterHistoriesCarryTheirLastCost) {
  const std::vector<double> a{10, 9, 8};
  const std::vector<double> b{20, 18, 17, 16, 15};
  const std::vector<double> c{30, 29, 28, 27};
  const std::vector<double> empty;
  // The fourth sum is 8 + 16 + 27 = 51, with the first history stuck at its last cost; the empty
  // one adds nothing.
  const auto merged = MergeCostHistories({&a, &b, &empty, &c});
  EXPECT_EQ(merged, (std::vector<double>{60, 56, 53, 51, 50}));
  EXPECT_TRUE(MergeCostHistories({&empty, &empty}).empty());
}

}  // namespace
}  // namespace quorvel
