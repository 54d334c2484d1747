// The body-shape fit on the synthetic rig: which groups a set of measured lengths scales, by
// how much, and which measurements it passes over.
#include "pipeline/solve/FitBodyShape.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::SyntheticRig;
using Bone = std::pair<std::size_t, std::size_t>;

Eigen::Vector3d RestKeypoint(const Skeleton& skeleton,
                             const RigFrameOffsets& offsets,
                             std::size_t slot) {
  // The slot takes its position from one joint and its orientation from another, anchor_joint and
  // frame_joint, so both are looked up in the rest pose before the offset is applied.
  const SlotTable slots = RigBodyFrame(skeleton, offsets);
  SkeletonPose rest(skeleton);
  return AttachmentPosition(slots[slot],
                            rest.GlobalPosition(slots[slot].anchor_joint),
                            rest.GlobalRotation(slots[slot].frame_joint));
}

// Measured between keypoints rather than joints and with default offsets, so a row that sets its
// own offsets can't take its expected distance from here.
double RigDistance(const Skeleton& skeleton, std::size_t a, std::size_t b) {
  return (RestKeypoint(skeleton, {}, a) - RestKeypoint(skeleton, {}, b)).norm();
}

// The base rig with its left shin made exactly 0.3 m between the knee and ankle keypoints:
// the ankle keypoint is the LeftFoot joint, so scaling LeftFoot's translation by c moves it
// along the shin; c solves |c t - w| = 0.3 with t the shin and w the knee offset.
Skeleton RigWithShinOf30cm() {
  const Skeleton base = SyntheticRig().Build();
  SkeletonPose rest(base);
  const std::int32_t leg = FindJoint(base, "LeftLeg");
  const std::int32_t foot = FindJoint(base, "LeftFoot");
  const Eigen::Vector3d t = rest.GlobalPosition(foot) - rest.GlobalPosition(leg);
  const Eigen::Vector3d w = RestKeypoint(base, {}, 13) - rest.GlobalPosition(leg);
  const double a = t.squaredNorm();
  const double b = -2.0 * t.dot(w);
  const double c = w.squaredNorm() - 0.09;
  std::vector<double> factors(base.JointCount(), 1.0);
  // Squaring |c t - w| = 0.3 gives a quadratic in the factor, with 0.09 as the squared length. The
  // plus sign takes the larger root. While the knee offset is shorter than 0.3 m the two roots
  // have opposite signs, and this is the positive one, which keeps the shin pointing the same way
  // instead of flipping it through the knee.
  factors[static_cast<std::size_t>(foot)] = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
  return ScaleSkeleton(base, factors);
}

// The base rig with both upper-leg joints moved onto the hips: with no hip offsets, the two
// hip keypoints coincide.
Skeleton RigWithCoincidingHips() {
  const Skeleton base = SyntheticRig().Build();
  std::vector<double> factors(base.JointCount(), 1.0);
  factors[static_cast<std::size_t>(FindJoint(base, "LeftUpLeg"))] = 0.0;
  factors[static_cast<std::size_t>(FindJoint(base, "RightUpLeg"))] = 0.0;
  return ScaleSkeleton(base, factors);
}

// One row of the table: a rig, the measured lengths, and the report and joint factors they should
// lead to.
struct ShapeCase {
  std::string label;
  // A builder rather than a Skeleton, so the rig is made when the test runs and not while the
  // static table is initialised.
  std::function<Skeleton()> rig;
  RigFrameOffsets offsets;
  std::vector<Bone> pairs;
  // Parallel to `pairs`: lengths[i], in metres, belongs to pairs[i].
  std::vector<double> lengths;
  // The report expected; null for a lone "thigh" key of LeftLeg's ratio.
  nlohmann::json report;
  // Joint to its expected factor; a factor below 0 stands for -(measured) / rig distance
  // between the two slots of `distance_slots`.
  std::map<std::string, double> factors;
  // Two equal slots mean that no distance is needed. A row with a null report or a negative factor
  // must set this, because both are divided by the distance.
  Bone distance_slots{0, 0};
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
// bytes, so it has to stay in the namespace of the type.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.label; }

Skeleton BaseRig() { return SyntheticRig().Build(); }

const double kThigh = 0.47;

// A length measured on one side scales the joints of both sides, and the order of slots within a
// pair doesn't matter. Two measured thighs are averaged: (0.44 + 0.50) / 2 = 0.47. If a pair is
// listed twice the last entry counts, so 0.6 followed by 0.41 gives 0.41 / 0.3 = 1.3667 and not
// 2.0. A length of zero or below, or a rig distance of zero, gives no usable ratio, and the group
// keeps factor 1 and stays out of the report.
const ShapeCase kShapeCases[] = {
    {"PairStoredReversed",
     BaseRig,
     {},
     {{13, 11}},
     {kThigh},
     nullptr,
     {{"LeftLeg", -kThigh}, {"RightLeg", -kThigh}, {"LeftFoot", 1.0}},
     {11, 13}},
    {"LengthsOfZeroOrBelowIgnored",
     BaseRig,
     {},
     {{13, 15}, {14, 16}, {5, 6}},
     {0.0, -0.2, 0.0},
     nlohmann::json::object(),
     {{"LeftFoot", 1.0}, {"RightFoot", 1.0}, {"LeftArm", 1.0}}},
    {"OnlyLeftThighMeasured",
     BaseRig,
     {},
     {{11, 13}},
     {kThigh},
     nullptr,
     {{"LeftLeg", -kThigh}, {"RightLeg", -kThigh}},
     {11, 13}},
    {"BothThighsTakeTheirMean",
     BaseRig,
     {},
     {{11, 13}, {12, 14}},
     {0.44, 0.50},
     nullptr,
     {{"LeftLeg", -0.47}, {"RightLeg", -0.47}},
     {11, 13}},
    {"ShinOf41cmAgainst30cm",
     RigWithShinOf30cm,
     {},
     {{13, 15}},
     {0.41},
     {{"shin", 1.3667}},
     {{"LeftFoot", 0.41 / 0.3}, {"RightFoot", 0.41 / 0.3}, {"LeftLeg", 1.0}}},
    {"LaterEntryReplacesEarlier",
     RigWithShinOf30cm,
     {},
     {{13, 15}, {15, 13}},
     {0.6, 0.41},
     {{"shin", 1.3667}},
     {{"LeftFoot", 0.41 / 0.3}}},
    {"CoincidingRigKeypoints",
     RigWithCoincidingHips,
     {Eigen::Vector3d(0, 0.03, 0.015),
      Eigen::Vector3d::Zero(),
      Eigen::Vector3d(0, -0.04, 0),
      Eigen::Vector3d(0.02, -0.03, 0),
      Eigen::Vector3d(0.02, 0, 0)},
     {{11, 12}},
     {0.3},
     nlohmann::json::object(),
     {{"LeftUpLeg", 1.0}, {"RightUpLeg", 1.0}}},
    {"NoBoneLengths",
     BaseRig,
     {},
     {},
     {},
     nlohmann::json::object(),
     {{"Hips", 1.0}, {"LeftLeg", 1.0}, {"Spine", 1.0}, {"Head", 1.0}, {"LeftHandIndex1", 1.0}}},
};

class FitBodyShapeCases : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FitBodyShapeCases, ScalesTheMeasuredGroups) {
  const ShapeCase& c = GetParam();
  const Skeleton rig = c.rig();
  Keypoints3D keypoints;
  keypoints.bone_pairs = c.pairs;
  keypoints.bone_lengths = c.lengths;
  const BodyShapeFit fit = FitBodyShape(rig, c.offsets, keypoints);

  // Taken from the rig before the fit, as the expected ratio is measured length over original
  // length.
  const double distance = c.distance_slots.first == c.distance_slots.second
                              ? 0.0
                              : RigDistance(rig, c.distance_slots.first, c.distance_slots.second);
  // An empty object is not null, so rows that expect nothing to be scaled take the other branch
  // and require an empty report.
  if (c.report.is_null()) {
    ASSERT_EQ(fit.report.size(), 1u) << fit.report.dump();
    // LeftLeg's factor holds the negated length, so the minus sign restores it. The ratio is then
    // rounded to four decimals: a length of 0.47 over a distance of 0.48 would be reported as
    // 0.9792.
    EXPECT_DOUBLE_EQ(fit.report["thigh"].get<double>(),
                     std::round(-c.factors.at("LeftLeg") / distance * 1e4) / 1e4);
  } else {
    EXPECT_EQ(fit.report, c.report);
  }
  ASSERT_EQ(fit.skeleton.JointCount(), rig.JointCount());
  for (const auto& [name, expected] : c.factors) {
    const std::size_t j = static_cast<std::size_t>(FindJoint(rig, name));
    // The last column of the rest matrix is the joint's offset from its parent. Comparing whole
    // vectors checks that the direction is kept as well as the length scaled.
    const Eigen::Vector3d before = rig.JointAt(j).rest.topRightCorner<3, 1>();
    const Eigen::Vector3d after = fit.skeleton.JointAt(j).rest.topRightCorner<3, 1>();
    const double factor = expected < 0.0 ? -expected / distance : expected;
    EXPECT_LT((after - factor * before).norm(), 1e-9) << name;
    EXPECT_EQ(fit.skeleton.JointAt(j).name, rig.JointAt(j).name);
    EXPECT_EQ(fit.skeleton.JointAt(j).parent, rig.JointAt(j).parent);
    // Compared exactly, without a tolerance: scaling touches the translation, and the rotation has
    // to come through bit for bit.
    const Eigen::Matrix3d rotation_after = fit.skeleton.JointAt(j).rest.topLeftCorner<3, 3>();
    const Eigen::Matrix3d rotation_before = rig.JointAt(j).rest.topLeftCorner<3, 3>();
    EXPECT_EQ(rotation_after, rotation_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         FitBodyShapeCases,
                         ::testing::ValuesIn(kShapeCases),
                         testing::CaseLabel());

// The shin row: the joints take the unrounded ratio, the report the rounded one.
TEST(FitBodyShape, JointsTakeTheUnroundedRatio) {
  const Skeleton rig = RigWithShinOf30cm();
  // The expected ratio 0.41 / 0.3 rests on this distance, so a wrong rig stops the test here
  // rather than looking like a wrong fit.
  ASSERT_NEAR(RigDistance(rig, 13, 15), 0.3, 1e-12);
  Keypoints3D keypoints;
  keypoints.bone_pairs = {{15, 13}};
  keypoints.bone_lengths = {0.41};
  const BodyShapeFit fit = FitBodyShape(rig, {}, keypoints);
  // The right foot is read although the left shin is the one measured, which also covers the
  // transfer to the other side.
  const std::size_t foot = static_cast<std::size_t>(FindJoint(rig, "RightFoot"));
  const double factor = fit.skeleton.JointAt(foot).rest.topRightCorner<3, 1>().norm() /
                        rig.JointAt(foot).rest.topRightCorner<3, 1>().norm();
  // The tolerance tells the two values apart: the rounded 1.3667 is about 3.3e-5 away from the
  // exact ratio and would fail.
  EXPECT_NEAR(factor, 1.3666666666, 1e-9);
  EXPECT_EQ(fit.report["shin"].get<double>(), 1.3667);
}

// A row of input that the fit must reject, with the complete text of the exception.
struct BadLengthsCase {
  std::string label;
  std::vector<Bone> pairs;
  std::vector<double> lengths;
  std::string error;
};

void PrintTo(const BadLengthsCase& c, std::ostream* os) { *os << c.label; }

// The message gives the number of pairs first, then the number of lengths. Entries are counted
// from 0, so the second pair is entry 1, and slot 26 is the first one past the end.
const BadLengthsCase kBadLengthsCases[] = {
    {"MoreLengthsThanPairs",
     {{11, 13}},
     {0.4, 0.5},
     "bone_pairs and bone_lengths differ in count: 1 and 2"},
    {"MorePairsThanLengths",
     {{11, 13}, {12, 14}},
     {0.4},
     "bone_pairs and bone_lengths differ in count: 2 and 1"},
    {"SlotOutsideTheBody",
     {{11, 13}, {26, 14}},
     {0.4, 0.4},
     "bone_pairs entry 1 names slot 26 outside 0..25"},
};

class FitBodyShapeBadLengths : public ::testing::TestWithParam<BadLengthsCase> {};

TEST_P(FitBodyShapeBadLengths, AreRefused) {
  const BadLengthsCase& c = GetParam();
  Keypoints3D keypoints;
  keypoints.bone_pairs = c.pairs;
  keypoints.bone_lengths = c.lengths;
  const Skeleton rig = BaseRig();
  // The fit is run twice, once for the exception's type and once for its text.
  EXPECT_THROW(FitBodyShape(rig, {}, keypoints), std::invalid_argument);
  EXPECT_EQ(testing::Thrown([&] { FitBodyShape(rig, {}, keypoints); }), c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         FitBodyShapeBadLengths,
                         ::testing::ValuesIn(kBadLengthsCases),
                         testing::CaseLabel());

// The same empty keypoints pass in the NoBoneLengths row, so the exception comes from the rig: the
// joints are required even when there is nothing to scale.
TEST(FitBodyShape, NamesTheFirstMissingJoint) {
  const Skeleton rig = SyntheticRig().WithoutEndJoints().Build();
  EXPECT_EQ(testing::Thrown([&] { FitBodyShape(rig, {}, Keypoints3D{}); }),
            "joint not found: mixamorig:LeftToe_End");
}

}  // namespace
}  // namespace quorvel
