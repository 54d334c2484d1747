/*
 * Checks the chain that turns a skeleton pose into control pictures: joints to 3D keypoints, 3D
 * keypoints to pixels, pixels to a drawn RGB pose frame, and separately a depth buffer to a grey
 * frame. Most checks are table-driven: a struct row holds the input and the hand-worked answer,
 * and a parameterised test runs once per row. The stages are tested apart, so the projection and
 * drawing tests start from points written in place, not from the output of the stage before. A
 * keypoint is an optional slot found by index, and being unset is as much a checked result as its
 * position.
 */
#include "support/CaseLabel.h"
#include "video/ControlFrames.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <set>

namespace quorvel {
namespace {

using Eigen::Vector2d;
using Eigen::Vector3d;

// A made-up rig in metres, Z up, facing -Y (its right side at -X), joints without rotation at
// rest. Joints listed in `without` are left out (their children hang from the parent above).
Skeleton MadeUpRig(const std::set<std::string>& without = {}) {
  struct Joint {
    std::string name;
    std::string parent;
    Vector3d position;
  };
  // Positions are in world space. Parents come before their children, because the loop below looks
  // up a parent's index in the skeleton and needs that joint to have been added already.
  const std::vector<Joint> joints = {
      {"Hips", "", {0, 0, 1.0}},
      {"Spine", "Hips", {0, 0, 1.2}},
      {"Neck", "Spine", {0, 0, 1.5}},
      {"Head", "Neck", {0, 0, 1.6}},
      {"HeadTop_End", "Head", {0, 0, 1.8}},
      {"LeftArm", "Spine", {0.2, 0, 1.4}},
      {"LeftForeArm", "LeftArm", {0.5, 0, 1.4}},
      {"LeftHand", "LeftForeArm", {0.8, 0, 1.4}},
      {"RightArm", "Spine", {-0.2, 0, 1.4}},
      {"RightForeArm", "RightArm", {-0.5, 0, 1.4}},
      {"RightHand", "RightForeArm", {-0.8, 0, 1.4}},
      {"LeftUpLeg", "Hips", {0.1, 0, 0.95}},
      {"LeftLeg", "LeftUpLeg", {0.1, 0, 0.5}},
      {"LeftFoot", "LeftLeg", {0.1, 0, 0.08}},
      {"RightUpLeg", "Hips", {-0.1, 0, 0.95}},
      {"RightLeg", "RightUpLeg", {-0.1, 0, 0.5}},
      {"RightFoot", "RightLeg", {-0.1, 0, 0.08}},
  };
  // Covers left-out joints too, since the climb to a remaining ancestor passes through them. The
  // pointers stay valid because the vector is const and never reallocates.
  std::map<std::string, const Joint*> by_name;
  for (const Joint& joint : joints) by_name[joint.name] = &joint;
  Skeleton skeleton;
  for (const Joint& joint : joints) {
    if (without.count(joint.name) != 0) continue;
    // With LeftArm left out, LeftForeArm climbs to Spine and gets the offset (0.5, 0, 0.2) from
    // (0, 0, 1.2). Its world position is still (0.5, 0, 1.4), so dropping a joint does not move
    // the others.
    std::string parent = joint.parent;
    while (!parent.empty() && without.count(parent) != 0) parent = by_name[parent]->parent;
    const Vector3d parent_position = parent.empty() ? Vector3d::Zero() : by_name[parent]->position;
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest.topRightCorner<3, 1>() = joint.position - parent_position;
    skeleton.AddJoint("mixamorig:" + joint.name,
                      parent.empty() ? -1 : skeleton.JointIndex("mixamorig:" + parent),
                      rest);
  }
  return skeleton;
}

// World position of the Head joint in the rig above; the two must change together. It has to be
// defined before kWholeFace, whose initialiser reads it through Face.
const Vector3d kHead(0, 0, 1.6);

// Face points by hand: head size 0.2 (Head to HeadTop_End), up +Z, forward -Y, side -X.
Vector3d Face(double a, double b, double c, double size = 0.2) {
  // Face(0.33, 0.58, 0) is 0.066 above the head joint and 0.116 in front of it: (0, -0.116,
  // 1.666).
  return kHead + size * (a * Vector3d::UnitZ() + b * -Vector3d::UnitY() + c * -Vector3d::UnitX());
}

struct KeypointCase {
  std::string label;
  // Joint names without the "mixamorig:" prefix, which MadeUpRig adds.
  std::set<std::string> without;
  Vector3d camera;
  // Rotation of the head joint in the pose (about Z, degrees).
  double head_turn_deg = 0;
  std::map<int, Vector3d> expected;  // every keypoint set, by index
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Failures then show the label instead of a dump of the object.
void PrintTo(const KeypointCase& c, std::ostream* os) { *os << c.label; }

// The expected keypoints 1 to 13, which are the same for every camera in the table. Point 1 is
// halfway between the two arm joints, at height 1.4, and not at the Neck joint's 1.5; the others
// sit exactly on a joint of the rig.
std::map<int, Vector3d> Body(const std::set<int>& left_out = {}) {
  const std::map<int, Vector3d> all = {{1, {0, 0, 1.4}},
                                       {2, {-0.2, 0, 1.4}},
                                       {3, {-0.5, 0, 1.4}},
                                       {4, {-0.8, 0, 1.4}},
                                       {5, {0.2, 0, 1.4}},
                                       {6, {0.5, 0, 1.4}},
                                       {7, {0.8, 0, 1.4}},
                                       {8, {-0.1, 0, 0.95}},
                                       {9, {-0.1, 0, 0.5}},
                                       {10, {-0.1, 0, 0.08}},
                                       {11, {0.1, 0, 0.95}},
                                       {12, {0.1, 0, 0.5}},
                                       {13, {0.1, 0, 0.08}}};
  std::map<int, Vector3d> out;
  for (const auto& [index, point] : all) {
    if (left_out.count(index) == 0) out[index] = point;
  }
  return out;
}

// Takes the first map by value, so the caller's copy is untouched; an index found in both gets the
// point from `more`.
std::map<int, Vector3d> With(std::map<int, Vector3d> points, const std::map<int, Vector3d>& more) {
  for (const auto& [index, point] : more) points[index] = point;
  return points;
}

// Index 0 is on the middle line of the face. The pairs 14/15 and 16/17 mirror each other, with 14
// and 16 on the character's right (-X).
const std::map<int, Vector3d> kWholeFace = {{0, Face(0.33, 0.58, 0)},
                                            {14, Face(0.48, 0.45, 0.16)},
                                            {15, Face(0.48, 0.45, -0.16)},
                                            {16, Face(0.42, 0, 0.4)},
                                            {17, Face(0.42, 0, -0.4)}};

class PoseKeypointsTest : public ::testing::TestWithParam<KeypointCase> {};

TEST_P(PoseKeypointsTest, PointsArePlacedAndHiddenAsTheCameraSeesThem) {
  const KeypointCase& c = GetParam();
  const Skeleton skeleton = MadeUpRig(c.without);
  SkeletonPose pose(skeleton);
  if (c.head_turn_deg != 0) {
    const int head = skeleton.JointIndex("mixamorig:Head");
    // Replaces just the rotation. The local translation is handed back unchanged so the head stays
    // 0.1 above the neck and turns about its own joint.
    pose.SetLocal(
        head,
        Eigen::Quaterniond(Eigen::AngleAxisd(c.head_turn_deg * M_PI / 180, Vector3d::UnitZ())),
        pose.LocalTranslation(head));
  }
  const WorldKeypoints points = PoseKeypoints(skeleton, pose, c.camera);
  for (int i = 0; i < kPoseKeypointCount; ++i) {
    const auto expected = c.expected.find(i);
    // Must be an ASSERT: it leaves the test on a mismatch, so the lines below never dereference
    // the end iterator for a point that was not expected.
    ASSERT_EQ(points[i].has_value(), expected != c.expected.end()) << "keypoint " << i;
    if (points[i]) {
      EXPECT_TRUE(points[i]->isApprox(expected->second, 1e-9))
          << "keypoint " << i << ": " << points[i]->transpose();
    }
  }
}

// Takes the same factors as Face. kHead stays the origin because the turn is about the head joint
// itself; the factors (0.33, 0.58, 0) now give (0.116, 0, 1.666).
Vector3d TurnedHead(double a, double b, double c) {
  // The face turned 90° to the character's left about Z: forward -Y becomes +X, side -X
  // becomes -Y.
  return kHead + 0.2 * (a * Vector3d::UnitZ() + b * Vector3d::UnitX() + c * -Vector3d::UnitY());
}

// Visibility is expected to depend on where the face points relative to the camera: a camera at
// the right and a head turned 90° both leave 0, 14 and 16, and from behind the ears 16 and 17
// remain. Without HeadTop_End the head size is 0.22, which is 2.2 times the 0.1 between Neck and
// Head; without Neck as well, no face point is expected. Losing LeftArm takes away 5, the midpoint
// 1 and the whole face.
INSTANTIATE_TEST_SUITE_P(
    Rigs,
    PoseKeypointsTest,
    ::testing::Values(
        KeypointCase{"CameraInFront", {}, {0, -5, 1.6}, 0, With(Body(), kWholeFace)},
        KeypointCase{"CameraAtTheRight",
                     {},
                     {-5, 0, 1.6},
                     0,
                     With(Body(),
                          {{0, Face(0.33, 0.58, 0)},
                           {14, Face(0.48, 0.45, 0.16)},
                           {16, Face(0.42, 0, 0.4)}})},
        KeypointCase{"CameraBehind",
                     {},
                     {0, 5, 1.6},
                     0,
                     With(Body(), {{16, Face(0.42, 0, 0.4)}, {17, Face(0.42, 0, -0.4)}})},
        KeypointCase{"HeadTurnedToItsLeft",
                     {},
                     {0, -5, 1.6},
                     90,
                     With(Body(),
                          {{0, TurnedHead(0.33, 0.58, 0)},
                           {14, TurnedHead(0.48, 0.45, 0.16)},
                           {16, TurnedHead(0.42, 0, 0.4)}})},
        KeypointCase{"NoHeadTopSizedFromTheNeck",
                     {"HeadTop_End"},
                     {0, -5, 1.6},
                     0,
                     With(Body(),
                          {{0, Face(0.33, 0.58, 0, 0.22)},
                           {14, Face(0.48, 0.45, 0.16, 0.22)},
                           {15, Face(0.48, 0.45, -0.16, 0.22)},
                           {16, Face(0.42, 0, 0.4, 0.22)},
                           {17, Face(0.42, 0, -0.4, 0.22)}})},
        KeypointCase{"NoHeadTopNoNeck", {"HeadTop_End", "Neck"}, {0, -5, 1.6}, 0, Body()},
        KeypointCase{"NoLeftArm", {"LeftArm"}, {0, -5, 1.6}, 0, Body({1, 5})},
        KeypointCase{"NoLegs",
                     {"LeftLeg", "RightLeg", "LeftFoot", "RightFoot"},
                     {0, -5, 1.6},
                     0,
                     With(Body({9, 10, 12, 13}), kWholeFace)}),
    testing::CaseLabel());

struct ProjectionCase {
  std::string label;
  Vector3d point;
  // Empty when the point must not get a pixel.
  std::optional<Vector2d> pixel;
};

void PrintTo(const ProjectionCase& c, std::ostream* os) { *os << c.label; }

class ProjectPoseKeypointsTest : public ::testing::TestWithParam<ProjectionCase> {};

TEST_P(ProjectPoseKeypointsTest, OnlyPointsInThePictureAreSet) {
  const ProjectionCase& c = GetParam();
  // A projection whose w is the point's z: x and y are divided by the depth.
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  // Maps (x, y, z, 1) to (x, y, z, z).
  m(0, 0) = m(1, 1) = m(2, 2) = m(3, 2) = 1;
  WorldKeypoints points;
  points[3] = c.point;
  const PixelKeypoints pixels = ProjectPoseKeypoints(points, m, 800, 400);
  ASSERT_EQ(pixels[3].has_value(), c.pixel.has_value());
  if (c.pixel) {
    // The tolerance is relative to the vectors' length, so for the expected pixel (0, 0) the
    // result must be exactly zero.
    EXPECT_TRUE(pixels[3]->isApprox(*c.pixel));
  }
  for (int i = 0; i < kPoseKeypointCount; ++i) {
    if (i != 3) {
      EXPECT_FALSE(pixels[i].has_value());
    }
  }
}

// Worked for "Inside": 0.5 / 2 = 0.25, so x = (0.25 + 1) / 2 * 800 = 500 and y = (1 - 0.25) / 2 *
// 400 = 150, with y counted downwards. The picture includes its left and top edges but not x =
// 800. (0, 0, -1) would divide to the middle of the picture, so it is the sign of w that has to
// rule it out.
INSTANTIATE_TEST_SUITE_P(
    Points,
    ProjectPoseKeypointsTest,
    ::testing::Values(ProjectionCase{"Inside", {0.5, 0.5, 2}, Vector2d(500, 150)},
                      ProjectionCase{"LeftTopEdge", {-1, 1, 1}, Vector2d(0, 0)},
                      ProjectionCase{"RightEdgeIsOutside", {1, 0, 1}, std::nullopt},
                      ProjectionCase{"Outside", {3, 0, 1}, std::nullopt},
                      ProjectionCase{"BehindTheCamera", {0, 0, -1}, std::nullopt},
                      ProjectionCase{"OnTheCameraPlane", {0, 0, 0}, std::nullopt},
                      ProjectionCase{"NotANumber", {std::nan(""), 0, 1}, std::nullopt}),
    testing::CaseLabel());

using Rgb = std::array<int, 3>;

// Rows run from the top, three bytes per pixel without padding. The cast comes first so that the
// product is computed in std::size_t. Indexing is unchecked: x and y must lie inside the picture.
Rgb PixelAt(const std::vector<std::uint8_t>& picture, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {picture[at], picture[at + 1], picture[at + 2]};
}

PixelKeypoints Points(const std::map<int, Vector2d>& points) {
  PixelKeypoints set;
  for (const auto& [index, point] : points) set[index] = point;
  return set;
}

struct RadiusCase {
  std::string label;
  int width, height, radius;
};

void PrintTo(const RadiusCase& c, std::ostream* os) { *os << c.label; }

class PoseRadiusTest : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(PoseRadiusTest, KeypointRadiusFollowsThePictureSize) {
  const RadiusCase& c = GetParam();
  const std::vector<std::uint8_t> picture =
      DrawPoseFrame({Points({{0, Vector2d(30.7, 20.2)}})}, c.width, c.height);
  ASSERT_EQ(picture.size(), static_cast<std::size_t>(c.width) * c.height * 3);
  // Centred at the point truncated: (30, 20).
  EXPECT_EQ(PixelAt(picture, c.width, 30 + c.radius, 20), (Rgb{255, 0, 0}));
  // One pixel past the rim. Rounding 30.7 up to 31 would paint this pixel red, so this also pins
  // down the truncation.
  EXPECT_EQ(PixelAt(picture, c.width, 30 + c.radius + 1, 20), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(picture, c.width, 30, 20 - c.radius), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(picture, c.width, 30, 20 - c.radius - 1), (Rgb{0, 0, 0}));
}

// 480 and 720 rows give one pixel of radius per 120 rows. For 48 rows that would be 0.4, and the
// row expects 1. The height is the shorter side in all three rows.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         PoseRadiusTest,
                         ::testing::Values(RadiusCase{"Wan480p", 832, 480, 4},
                                           RadiusCase{"Hd720p", 1280, 720, 6},
                                           RadiusCase{"Tiny", 64, 48, 1}),
                         testing::CaseLabel());

TEST(DrawPoseFrameTest, LimbsInDimmedColoursUnderEveryCircle) {
  const int width = 832, height = 480;  // r = 4
  // Set A: a horizontal limb 0 (neck to right shoulder) through (200, 100).
  const PixelKeypoints a = Points({{1, Vector2d(100, 100)}, {2, Vector2d(300, 100)}});
  // Set B, listed first: a keypoint 5 right on A's limb.
  const PixelKeypoints b = Points({{5, Vector2d(200, 100)}});
  // B comes first, so drawing set by set would put A's limb over B's circle. Seeing keypoint 5's
  // full colour at (200, 100) shows that the limbs of both sets lie below the circles.
  const std::vector<std::uint8_t> picture = DrawPoseFrame({b, a}, width, height);
  // 153 is 0.6 * 255, the dimmed red of limb 0. At x = 150 the pixel is clear of the circles,
  // which reach 4 pixels around 100, 200 and 300.
  EXPECT_EQ(PixelAt(picture, width, 150, 100), (Rgb{153, 0, 0}));
  // Half-axes 100 and 4: 50 pixels from the centre the ellipse reaches 3.46 rows up and down.
  EXPECT_EQ(PixelAt(picture, width, 150, 103), (Rgb{153, 0, 0}));
  EXPECT_EQ(PixelAt(picture, width, 150, 97), (Rgb{153, 0, 0}));
  EXPECT_EQ(PixelAt(picture, width, 150, 105), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(picture, width, 200, 100), (Rgb{85, 255, 0}));
  EXPECT_EQ(PixelAt(picture, width, 100, 100), (Rgb{255, 85, 0}));
  EXPECT_EQ(PixelAt(picture, width, 300, 100), (Rgb{255, 170, 0}));
}

TEST(DrawPoseFrameTest, LimbWithAMissingEndIsNotDrawn) {
  const std::vector<std::uint8_t> picture =
      DrawPoseFrame({Points({{2, Vector2d(300, 100)}})}, 832, 480);
  // Where the middle of limb 0 would be if keypoint 1 were set; the lone keypoint 2 still gets its
  // circle.
  EXPECT_EQ(PixelAt(picture, 832, 200, 100), (Rgb{0, 0, 0}));
  EXPECT_EQ(PixelAt(picture, 832, 300, 100), (Rgb{255, 170, 0}));
}

TEST(DrawPoseFrameTest, NoSetsGiveBlackAndNoPixelsGiveNothing) {
  const std::vector<std::uint8_t> black = DrawPoseFrame({}, 16, 8);
  EXPECT_EQ(black, std::vector<std::uint8_t>(16 * 8 * 3, 0));
  EXPECT_TRUE(DrawPoseFrame({}, 0, 8).empty());
}

struct DepthCase {
  std::string label;
  std::vector<float> depth;
  // Row by row, one value per pixel; the test expects it in all three channels.
  std::vector<int> greys;  // of the 2 × 2 picture
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.label; }

class DrawDepthFrameTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DrawDepthFrameTest, NearestWhiteFarthestBlack) {
  const DepthCase& c = GetParam();
  const std::vector<std::uint8_t> picture = DrawDepthFrame(c.depth, 2, 2);
  ASSERT_EQ(picture.size(), 12u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(picture[3 * i], c.greys[i]) << i;
    EXPECT_EQ(picture[3 * i + 1], c.greys[i]) << i;
    EXPECT_EQ(picture[3 * i + 2], c.greys[i]) << i;
  }
}

// In "Range" the value 1 counts as nothing drawn, so the farthest depth is 0.8 and 0.4 becomes
// (0.8 - 0.4) / (0.8 - 0.2) * 255 = 170. "OneDepth" has equal nearest and farthest depths, a range
// of zero that cannot be divided by, and expects black. Three values for four pixels still give a
// full-sized picture, all black.
INSTANTIATE_TEST_SUITE_P(
    Buffers,
    DrawDepthFrameTest,
    ::testing::Values(DepthCase{"Range", {0.2f, 0.4f, 1.0f, 0.8f}, {255, 170, 0, 0}},
                      DepthCase{"TwoDepths", {0.3f, 0.9f, 0.9f, 0.3f}, {255, 0, 0, 255}},
                      DepthCase{"NothingDrawn", {1, 1, 1, 1}, {0, 0, 0, 0}},
                      DepthCase{"OneDepth", {0.5f, 0.5f, 1, 0.5f}, {0, 0, 0, 0}},
                      DepthCase{"TooFewValues", {0.2f, 0.4f, 0.6f}, {0, 0, 0, 0}}),
    testing::CaseLabel());

TEST(DrawDepthFrameTest, NoPixelsGiveNothing) { EXPECT_TRUE(DrawDepthFrame({}, 0, 0).empty()); }

}  // namespace
}  // namespace quorvel
