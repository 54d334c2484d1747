#include "pipeline/records/PipelineContext.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Lane nodes reach their record through Lane(): it must grow the list to the lane, keep what
// earlier lanes wrote, and give the new lanes the empty lane.
TEST(PipelineContextTest, LaneGrowsTheLanesToTheIndexAndKeepsTheExistingOne) {
  FrameContext frame;
  frame.lanes.resize(1);
  frame.lanes[0].status = ActorLane::kPosed;
  frame.lanes[0].body.resize(1);
  PipelineContext context;
  context.frame = &frame;
  context.lane = 3;

  ActorLane& lane = context.Lane();
  lane.status = ActorLane::kCalibrating;

  ASSERT_EQ(frame.lanes.size(), 4u);
  EXPECT_EQ(&lane, &frame.lanes[3]);
  EXPECT_EQ(frame.lanes[0].status, ActorLane::kPosed);
  EXPECT_EQ(frame.lanes[0].body.size(), 1u);
  for (std::size_t i = 1; i < 3; ++i) {
    const ActorLane& empty = frame.lanes[i];
    EXPECT_EQ(empty.status, ActorLane::kEmpty);
    EXPECT_EQ(empty.ts_ms, 0);
    EXPECT_TRUE(empty.body.empty() && empty.hands.empty());
    EXPECT_FALSE(empty.calibration || empty.pose);
    EXPECT_FALSE(empty.feet[0].contact || empty.feet[1].contact);
    EXPECT_EQ(empty.feet[1].weight, 0.0f);
  }

  context.lane = 1;
  EXPECT_EQ(&context.Lane(), &frame.lanes[1]) << "an existing lane is not grown again";
  EXPECT_EQ(frame.lanes.size(), 4u);
}

}  // namespace
}  // namespace quorvel
