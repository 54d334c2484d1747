/*
 * Checks how the collect node moves the context's scratch into the frame's 2D keypoints. A case
 * gives box counts per camera and a flat list in which a box's first corner is its own number, so
 * after one Process call the x1 values tell which camera a box went to. One camera of bodies and
 * hands and a set of actor labels go along, to show what is copied and what stays untouched.
 */
#include "pipeline/nodes/CollectKeypoints2DNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace quorvel {
namespace {

struct CollectCase {
  const char* label;
  // May be negative or add up to more than boxes: {2, 2, 1} with 3 boxes gives camera 0 the boxes
  // 0 and 1, camera 1 box 2, and camera 2 an empty list.
  std::vector<int32_t> counts;
  std::size_t boxes;                         // flat boxes given, numbered from 0
  std::vector<std::vector<float>> expected;  // per camera, the numbers of its boxes
};

void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.label; }

class CollectKeypoints2DTest : public ::testing::TestWithParam<CollectCase> {};

TEST_P(CollectKeypoints2DTest, SplitsTheFlatBoxesByTheirCounts) {
  const CollectCase& c = GetParam();
  FrameSet frame_set;
  FrameContext frame;
  frame.keypoints2d.actors = {{4, 5}};
  frame.keypoints2d.actor_count = 2;
  PipelineContext context;
  context.frame_set = &frame_set;
  context.frame = &frame;
  context.box_counts = c.counts;
  for (std::size_t i = 0; i < c.boxes; ++i) {
    const float n = static_cast<float>(i);
    context.boxes.push_back({n, n, n + 10.0f, n + 10.0f});
  }
  context.body = {{std::vector<Keypoint2D>(kBodyKeypointCount, {1.0f, 2.0f, 0.5f})}};
  context.hands = {{HandKeypoints2D{}}};

  CollectKeypoints2DNode().Process(context);

  const Keypoints2DFrame& keypoints = frame.keypoints2d;
  // Stops here on a wrong camera count, since the loop indexes both lists by camera.
  ASSERT_EQ(keypoints.boxes.size(), c.expected.size());
  for (std::size_t cam = 0; cam < c.expected.size(); ++cam) {
    std::vector<float> numbers;
    for (const PersonBox& box : keypoints.boxes[cam]) numbers.push_back(box.x1);
    EXPECT_EQ(numbers, c.expected[cam]) << "camera " << cam;
  }
  EXPECT_EQ(keypoints.body.size(), 1u);
  EXPECT_EQ(keypoints.hands.size(), 1u);
  EXPECT_EQ(context.body.size(), 1u) << "the bodies are copied, the scratch keeps them";
  EXPECT_EQ(keypoints.actors, (std::vector<std::vector<int32_t>>{{4, 5}})) << "labels untouched";
  EXPECT_EQ(keypoints.actor_count, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes,
    CollectKeypoints2DTest,
    ::testing::Values(CollectCase{"TwoNoneOne", {2, 0, 1}, 3, {{0.0f, 1.0f}, {}, {2.0f}}},
                      CollectCase{"FlatListShorterThanTheCounts", {2, 2, 1}, 3, {{0, 1}, {2}, {}}},
                      CollectCase{"NegativeCountTakesNone", {-1, 2}, 2, {{}, {0, 1}}},
                      CollectCase{"NoCameras", {}, 0, {}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
