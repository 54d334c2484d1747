#include "pipeline/solve/PoseHandShape.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using testing::SyntheticRig;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr const char* kFingers[] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};

const Skeleton& Rig() {
  static const Skeleton skeleton = SyntheticRig().Build();
  return skeleton;
}

// The synthetic rig with thumbs long enough to reach the middle finger of a fist: the second
// and third thumb bones 1.6 times as long.
const Skeleton& LongThumbRig() {
  static const Skeleton skeleton = [] {
    Skeleton result;
    for (std::size_t j = 0; j < Rig().JointCount(); ++j) {
      SkeletonJoint joint = Rig().JointAt(j);
      const auto n = joint.name.size();
      if (joint.name.find("Thumb") != std::string::npos &&
          (joint.name[n - 1] == '3' || joint.name[n - 1] == '4')) {
        joint.rest.topRightCorner<3, 1>() *= 1.6;
      }
      result.AddJoint(joint.name, joint.parent, joint.rest);
    }
    return result;
  }();
  return skeleton;
}

std::string HandName(std::uint8_t side) {
  return std::string("mixamorig:") + (side == 0 ? "Left" : "Right") + "Hand";
}

// A hand posed by forward kinematics of the whole skeleton: the positions of segments 1 to 4
// of the thumb and the fingers, in the hand joint's frame and in the world.
struct PosedHand {
  std::array<std::array<Eigen::Vector3d, 4>, 5> local;
  std::array<std::array<Eigen::Vector3d, 4>, 5> world;
};

PosedHand Pose(std::uint8_t side,
               const HandRig& rig,
               const std::vector<Eigen::Quaterniond>& q,
               const Skeleton& skeleton = Rig()) {
  SkeletonPose pose(skeleton);
  for (std::size_t k = 0; k < q.size(); ++k) {
    pose.SetLocal(rig.joints[k], q[k], pose.LocalTranslation(rig.joints[k]));
  }
  const Eigen::Matrix4d hand_from_world =
      pose.GlobalMatrix(skeleton.JointIndex(HandName(side))).inverse();
  PosedHand result;
  for (int f = 0; f < 5; ++f) {
    for (int s = 0; s < 4; ++s) {
      const std::string name = HandName(side) + kFingers[f] + std::to_string(s + 1);
      const Eigen::Vector3d world = pose.GlobalPosition(skeleton.JointIndex(name));
      result.world[f][s] = world;
      result.local[f][s] = (hand_from_world * world.homogeneous()).head<3>();
    }
  }
  return result;
}

// The unit direction of a finger's bone in the hand frame.
Eigen::Vector3d Bone(const PosedHand& hand, int finger, int bone) {
  return (hand.local[finger][bone + 1] - hand.local[finger][bone]).normalized();
}

TEST(PoseHandShapeTest, AnInvalidRigGivesNoRotations) {
  EXPECT_TRUE(PoseHandShape(HandRig(), *FindHandShape("fist")).empty());
}

TEST(PoseHandShapeTest, TheSameShapeGivesTheSameRotations) {
  const HandRig rig = BuildHandRig(Rig(), 0);
  const auto first = PoseHandShape(rig, *FindHandShape("handguard"));
  const auto second = PoseHandShape(rig, *FindHandShape("handguard"));
  ASSERT_EQ(first.size(), 15u);
  for (std::size_t k = 0; k < 15; ++k) EXPECT_EQ(first[k].coeffs(), second[k].coeffs());
}

// "open": straight fingers along their knuckle directions turned by their spreads, and a
// straight thumb turned 19.2 degrees (flex -15 and swing -12 as one rotation) from its rest.
TEST(PoseHandShapeTest, TheOpenHandIsStraightAndSpread) {
  for (std::uint8_t side : {0, 1}) {
    const HandRig rig = BuildHandRig(Rig(), side);
    const HandShape& open = *FindHandShape("open");
    const PosedHand hand = Pose(side, rig, PoseHandShape(rig, open));
    for (int f = 0; f < 4; ++f) {
      const FingerChain& chain = rig.fingers[f];
      const double a = chain.base_angle + chain.spread_sign * open.fingers[f].spread * kDeg;
      const Eigen::Vector3d expected = std::cos(a) * rig.forward + std::sin(a) * rig.lateral;
      for (int b = 0; b < 3; ++b) {
        EXPECT_LT((Bone(hand, f + 1, b) - expected).norm(), 1e-9)
            << "finger " << f << " bone " << b;
      }
    }
    EXPECT_LT((Bone(hand, 0, 1) - Bone(hand, 0, 0)).norm(), 1e-9) << "thumb bone 2 in line";
    EXPECT_LT((Bone(hand, 0, 2) - Bone(hand, 0, 0)).norm(), 1e-9) << "thumb bone 3 in line";
    const double turn = std::acos(std::clamp(Bone(hand, 0, 0).dot(rig.thumb_dir), -1.0, 1.0));
    EXPECT_NEAR(turn, std::hypot(15.0, 12.0) * kDeg, 1e-9);
  }
}

// Bent 85 degrees at the knuckle, a finger keeps 1/18 of its own direction in the palm plane.
TEST(PoseHandShapeTest, ABentKnuckleTurnsTheFingerTowardForward) {
  const HandRig rig = BuildHandRig(Rig(), 0);
  const PosedHand hand = Pose(0, rig, PoseHandShape(rig, *FindHandShape("fist")));
  for (int f = 0; f < 4; ++f) {
    const Eigen::Vector3d bone = Bone(hand, f + 1, 0);
    EXPECT_NEAR(std::atan2(rig.lateral.dot(bone), rig.forward.dot(bone)),
                rig.fingers[f].base_angle / 18.0,
                1e-9);
    EXPECT_NEAR(std::asin(rig.palm_normal.dot(bone)), 85.0 * kDeg, 1e-9);
  }
}

TEST(PoseHandShapeTest, AtNinetyDegreesEveryFingerPointsAlongForward) {
  const HandRig rig = BuildHandRig(Rig(), 1);
  HandShape shape;
  shape.fingers.fill(FingerAngles{90.0, -60.0, 0.0, 20.0});
  const PosedHand hand = Pose(1, rig, PoseHandShape(rig, shape));
  const Eigen::Vector3d expected =
      std::cos(30.0 * kDeg) * rig.forward + std::sin(30.0 * kDeg) * rig.palm_normal;
  for (int f = 1; f < 5; ++f) EXPECT_LT((Bone(hand, f, 1) - expected).norm(), 1e-9) << f;
}

// Where the thumb tip is meant to rest: over the middle of the middle finger's second bone.
Eigen::Vector3d MiddleTarget(const PosedHand& hand, const HandRig& rig) {
  return 0.5 * (hand.local[2][1] + hand.local[2][2]) + rig.thumb_reach * rig.palm_normal;
}

class ThumbOnMiddleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ThumbOnMiddleTest, TheThumbTipRestsOnTheMiddleFinger) {
  for (std::uint8_t side : {0, 1}) {
    const HandRig rig = BuildHandRig(LongThumbRig(), side);
    const PosedHand hand =
        Pose(side, rig, PoseHandShape(rig, *FindHandShape(GetParam())), LongThumbRig());
    const Eigen::Vector3d target = MiddleTarget(hand, rig);
    const double reach = rig.thumb.offsets[2].norm() + rig.thumb.offsets[3].norm();
    ASSERT_LT((target - hand.local[0][1]).norm(), 0.999 * reach) << "the target is in reach";
    EXPECT_LT((hand.local[0][3] - target).norm(), 0.001);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ThumbOnMiddleTest, ::testing::Values("fist", "grip", "point"));

TEST(PoseHandShapeTest, AThumbTargetOutOfReachIsApproachedStraight) {
  const HandRig rig = BuildHandRig(Rig(), 0);
  HandShape shape;  // straight fingers: the middle finger lies far from the thumb
  shape.thumb_mode = ThumbMode::kReachToMiddle;
  const PosedHand hand = Pose(0, rig, PoseHandShape(rig, shape));
  const Eigen::Vector3d target = MiddleTarget(hand, rig);
  const double reach = rig.thumb.offsets[2].norm() + rig.thumb.offsets[3].norm();
  const Eigen::Vector3d thumb2 = hand.local[0][1];
  ASSERT_GT((target - thumb2).norm(), reach);
  EXPECT_NEAR((hand.local[0][3] - thumb2).norm(), 0.999 * reach, 1e-9);
  EXPECT_LT(((hand.local[0][3] - thumb2).normalized() - (target - thumb2).normalized()).norm(),
            1e-9);
}

Eigen::Vector3d MirroredX(const Eigen::Vector3d& v) { return {-v.x(), v.y(), v.z()}; }

class MirroredShapeTest : public ::testing::TestWithParam<std::string> {};

// The synthetic rig is symmetric, so each shape poses the right hand as the mirror image of
// the left.
TEST_P(MirroredShapeTest, PosesBothHandsAsMirrorImages) {
  const HandShape& shape = *FindHandShape(GetParam());
  const HandRig left_rig = BuildHandRig(Rig(), 0);
  const HandRig right_rig = BuildHandRig(Rig(), 1);
  const PosedHand left = Pose(0, left_rig, PoseHandShape(left_rig, shape));
  const PosedHand right = Pose(1, right_rig, PoseHandShape(right_rig, shape));
  for (int f = 0; f < 5; ++f) {
    for (int s = 1; s < 4; ++s) {
      EXPECT_LT((MirroredX(left.world[f][s]) - right.world[f][s]).norm(), 1e-9)
          << kFingers[f] << s + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes,
    MirroredShapeTest,
    ::testing::Values("relaxed", "fist", "open", "grip", "point", "pistol_support", "handguard"));

struct RollRigCase {
  std::string label;
  std::function<Skeleton()> rig;
};

void PrintTo(const RollRigCase& c, std::ostream* os) { *os << c.label; }

class PresetRollTest : public ::testing::TestWithParam<RollRigCase> {};

// A preset bends and spreads the fingers but never turns one about its own bone: every finger
// and thumb joint keeps its rest roll, also on rigs whose finger joints have rest rotations of
// their own (bones along X, mirrored axes). The turn from rest of each joint, split into a
// swing and a twist about the rest bone, has no twist.
TEST_P(PresetRollTest, EveryFingerKeepsItsRestRoll) {
  const Skeleton skeleton = GetParam().rig();
  for (const HandShape& shape : HandShapes()) {
    for (const std::uint8_t side : {std::uint8_t{0}, std::uint8_t{1}}) {
      const HandRig rig = BuildHandRig(skeleton, side);
      ASSERT_TRUE(rig.valid);
      const std::vector<Eigen::Quaterniond> posed = PoseHandShape(rig, shape);
      ASSERT_EQ(posed.size(), rig.joints.size());
      for (std::size_t k = 0; k < posed.size(); ++k) {
        const auto joint = static_cast<std::size_t>(rig.joints[k]);
        const auto child = static_cast<std::size_t>(rig.joints[k] + 1);
        ASSERT_EQ(skeleton.JointAt(child).parent, rig.joints[k]);
        const Eigen::Quaterniond rest(
            Eigen::Matrix3d(skeleton.JointAt(joint).rest.topLeftCorner<3, 3>()));
        const Eigen::Vector3d bone =
            rest * skeleton.JointAt(child).rest.topRightCorner<3, 1>().normalized();
        const Eigen::Quaterniond turn = posed[k] * rest.conjugate();
        const double twist_deg = 2.0 * std::atan2(turn.vec().dot(bone), turn.w()) / kDeg;
        const double wrapped = std::remainder(twist_deg, 360.0);
        EXPECT_LT(std::abs(wrapped), 1.0)
            << shape.name << " " << skeleton.JointAt(joint).name << ": " << twist_deg;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rigs,
    PresetRollTest,
    ::testing::Values(
        RollRigCase{"Base", [] { return SyntheticRig().Build(); }},
        RollRigCase{"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }},
        RollRigCase{"MirroredLeftAxes",
                    [] { return SyntheticRig().MirroredAxes(testing::RigSide::Left).Build(); }}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
