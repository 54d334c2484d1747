/*
 * Checks how whole-body poses become the body slots and hand blocks used further on. Poses are
 * built with coordinates that spell out their keypoint number, so a wrong index shows up as a
 * wrong position. Each table row goes through the convert node, which fills the context's body and
 * hands, and then through the collect node, which brings them into the frame together with the
 * boxes; the order matters because the second reads what the first wrote. The rows cover the
 * derived slots, the foot order, the scores, poses of the wrong length and hands switched off.
 */
#include "pipeline/nodes/CollectKeypoints2DNode.h"
#include "pipeline/nodes/WholebodyConvertNode.h"
#include "pipeline/records/PipelineContext.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace quorvel {
namespace {

// A whole-body pose whose keypoint k sits at (k, 1000 + k) with score 0.5, then `edit`.
EstimatedPose Pose(std::size_t count = kWholebodyKeypointCount,
                   const std::function<void(EstimatedPose&)>& edit = nullptr) {
  EstimatedPose pose;
  for (std::size_t k = 0; k < count; ++k) {
    pose.points.emplace_back(static_cast<float>(k), 1000.0f + static_cast<float>(k));
    pose.scores.push_back(0.5f);
  }
  // The edit runs last, so it can overwrite single points or scores of the regular pattern.
  if (edit) edit(pose);
  return pose;
}

// One keypoint of the converted body or hands that the row checks.
struct Expected {
  std::size_t camera;
  std::size_t person;
  int slot;  // body slot, or 100 + hand slot (left 0 to 20, right 21 to 41)
  Keypoint2D keypoint;
};

// One row: the poses per camera, whether hands are converted, how many persons come out per
// camera, and the keypoints to look up afterwards.
struct ConvertCase {
  const char* label;
  std::vector<std::vector<EstimatedPose>> poses;
  bool hands = true;
  std::vector<std::size_t> bodies;  // per camera, the persons converted
  std::vector<Expected> expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.label; }

class WholebodyConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(WholebodyConvertTest, GivesTheBodyAndHandsOfEachPose) {
  const ConvertCase& c = GetParam();
  FrameSet frame_set;
  FrameContext frame;
  PipelineContext context;
  context.frame_set = &frame_set;
  context.frame = &frame;
  context.poses = c.poses;
  for (const std::vector<EstimatedPose>& camera : c.poses) {
    // The boxes of the cameras lie in one flat list and the counts divide it. Poses of 3, 0 and 1
    // persons give counts {3, 0, 1} and four boxes, whose content plays no part here.
    context.box_counts.push_back(static_cast<int32_t>(camera.size()));
    context.boxes.resize(context.boxes.size() + camera.size());
  }
  WholebodyConvertNode(c.hands).Process(context);
  CollectKeypoints2DNode().Process(context);

  ASSERT_EQ(context.body.size(), c.bodies.size());
  // With hands off the outer list itself is empty, not a list of empty cameras.
  ASSERT_EQ(context.hands.size(), c.hands ? c.bodies.size() : 0u);
  for (std::size_t cam = 0; cam < c.bodies.size(); ++cam) {
    EXPECT_EQ(context.body[cam].size(), c.bodies[cam]) << "camera " << cam;
    if (c.hands) {
      EXPECT_EQ(context.hands[cam].size(), c.bodies[cam]) << "camera " << cam;
    }
    EXPECT_EQ(frame.keypoints2d.boxes[cam].size(), c.poses[cam].size())
        << "every box stays, converted or not";
    for (const std::vector<Keypoint2D>& body : context.body[cam]) {
      EXPECT_EQ(body.size(), kBodyKeypointCount);
    }
  }
  EXPECT_EQ(frame.keypoints2d.body.size(), context.body.size()) << "collected as converted";
  EXPECT_EQ(frame.keypoints2d.hands.size(), context.hands.size());
  for (const Expected& e : c.expected) {
    SCOPED_TRACE("camera " + std::to_string(e.camera) + " person " + std::to_string(e.person) +
                 " slot " + std::to_string(e.slot));
    // Slot numbers from 100 select the hands: 100 to 120 become left 0 to 20, and 121 to 141
    // become right 0 to 20. The at() calls throw on a missing camera or person, so a bad row fails
    // instead of reading out of range.
    const HandKeypoints2D* hands =
        e.slot >= 100 ? &context.hands.at(e.camera).at(e.person) : nullptr;
    const Keypoint2D& got = hands == nullptr ? context.body.at(e.camera).at(e.person).at(e.slot)
                            : e.slot < 121   ? hands->left.at(e.slot - 100)
                                             : hands->right.at(e.slot - 121);
    EXPECT_FLOAT_EQ(got.x, e.keypoint.x);
    EXPECT_FLOAT_EQ(got.y, e.keypoint.y);
    EXPECT_FLOAT_EQ(got.score, e.keypoint.score);
  }
}

// Round numbers for the derived slots. The ears meet at (110, 50) and the shoulders at (110, 100),
// which is the neck. The head continues from the neck past the ears by 0.8 of that distance: 50 +
// 0.8 * (50 - 100) = 10. The hips average to (110, 205).
EstimatedPose HeadPose() {
  return Pose(kWholebodyKeypointCount, [](EstimatedPose& p) {
    p.points[3] = {100.0f, 50.0f};  // ears
    p.points[4] = {120.0f, 50.0f};
    p.points[5] = {90.0f, 100.0f};  // shoulders
    p.points[6] = {130.0f, 100.0f};
    p.points[11] = {95.0f, 200.0f};  // hips
    p.points[12] = {125.0f, 210.0f};
  });
}

// Unequal scores show which one a derived slot takes: the neck gets 0.4 from 0.6 and 0.4, the hip
// centre 0.2 from 0.2 and 0.7, and the head 0.3, the lowest among ears and shoulders. Slots copied
// straight over keep their own score, such as 0.11 and 0.22 on the feet.
EstimatedPose ScoredPose() {
  return Pose(kWholebodyKeypointCount, [](EstimatedPose& p) {
    p.scores[3] = 0.9f;
    p.scores[4] = 0.3f;
    p.scores[5] = 0.6f;
    p.scores[6] = 0.4f;
    p.scores[11] = 0.2f;
    p.scores[12] = 0.7f;
    p.scores[17] = 0.11f;
    p.scores[22] = 0.22f;
  });
}

// A dropped pose closes the gap in the converted lists: in the row with 132 keypoints the third
// pose of camera 0 becomes person 1, while the camera keeps three boxes. Hand slots count on from
// keypoint 91, so slot 120 is keypoint 111 and slot 141 is keypoint 132, the last one a pose
// needs.
INSTANTIATE_TEST_SUITE_P(
    Poses,
    WholebodyConvertTest,
    ::testing::Values(
        ConvertCase{"HeadBeyondTheEars",
                    {{HeadPose()}},
                    true,
                    {1},
                    {{0, 0, kHead, {110.0f, 10.0f, 0.5f}},
                     {0, 0, kNeck, {110.0f, 100.0f, 0.5f}},
                     {0, 0, kHipCentre, {110.0f, 205.0f, 0.5f}},
                     {0, 0, kLeftEar, {100.0f, 50.0f, 0.5f}},
                     {0, 0, kRightAnkle, {16.0f, 1016.0f, 0.5f}}}},
        ConvertCase{"FootOrder",
                    {{Pose()}},
                    true,
                    {1},
                    {{0, 0, kLeftBigToe, {17.0f, 1017.0f, 0.5f}},
                     {0, 0, kRightBigToe, {20.0f, 1020.0f, 0.5f}},
                     {0, 0, kLeftSmallToe, {18.0f, 1018.0f, 0.5f}},
                     {0, 0, kRightSmallToe, {21.0f, 1021.0f, 0.5f}},
                     {0, 0, kLeftHeel, {19.0f, 1019.0f, 0.5f}},
                     {0, 0, kRightHeel, {22.0f, 1022.0f, 0.5f}}}},
        ConvertCase{"SmallerAndSmallestScores",
                    {{ScoredPose()}},
                    true,
                    {1},
                    {{0, 0, kNeck, {5.5f, 1005.5f, 0.4f}},
                     {0, 0, kHipCentre, {11.5f, 1011.5f, 0.2f}},
                     {0, 0, kHead, {3.5f + 0.8f * (3.5f - 5.5f), 1003.5f + 0.8f * -2.0f, 0.3f}},
                     {0, 0, kLeftBigToe, {17.0f, 1017.0f, 0.11f}},
                     {0, 0, kRightHeel, {22.0f, 1022.0f, 0.22f}}}},
        ConvertCase{"PoseOf132KeypointsIsDroppedAndItsBoxStays",
                    {{Pose(), Pose(132), HeadPose()}, {}, {Pose(132)}},
                    true,
                    {2, 0, 0},
                    {{0, 1, kHead, {110.0f, 10.0f, 0.5f}}, {0, 1, 100, {91.0f, 1091.0f, 0.5f}}}},
        ConvertCase{"Hands",
                    {{}, {Pose()}},
                    true,
                    {0, 1},
                    {{1, 0, 100, {91.0f, 1091.0f, 0.5f}},
                     {1, 0, 120, {111.0f, 1111.0f, 0.5f}},
                     {1, 0, 121, {112.0f, 1112.0f, 0.5f}},
                     {1, 0, 141, {132.0f, 1132.0f, 0.5f}}}},
        ConvertCase{"HandsOff", {{Pose()}, {Pose()}}, false, {1, 1}, {}}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
