#include "pipeline/solve/HandRigPair.h"
#include "pipeline/solve/PoseHandShape.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvel {
namespace {

double Smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

class HandRigPairTest : public ::testing::Test {
 protected:
  std::vector<Eigen::Quaterniond> Left(SkeletonPose& pose) const {
    std::vector<Eigen::Quaterniond> rotations;
    for (const int joint : pair_.hands[0].rig.joints)
      rotations.push_back(pose.LocalRotation(joint));
    return rotations;
  }

  static double Distance(const std::vector<Eigen::Quaterniond>& a,
                         const std::vector<Eigen::Quaterniond>& b) {
    double worst = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) worst = std::max(worst, a[k].angularDistance(b[k]));
    return worst;
  }

  // The slerp of every joint from `from` to `to` at s.
  static std::vector<Eigen::Quaterniond> Blend(const std::vector<Eigen::Quaterniond>& from,
                                               const std::vector<Eigen::Quaterniond>& to,
                                               double s) {
    std::vector<Eigen::Quaterniond> out;
    for (std::size_t k = 0; k < from.size(); ++k) out.push_back(from[k].slerp(s, to[k]));
    return out;
  }

  Skeleton skeleton_ = testing::SyntheticRig().Build();
  HandRigPair pair_{skeleton_, 0.2};
  const HandShape* fist_ = FindHandShape("fist");
  const HandShape* open_ = FindHandShape("open");
  std::vector<Eigen::Quaterniond> fist_rotations_ = PoseHandShape(pair_.hands[0].rig, *fist_);
  std::vector<Eigen::Quaterniond> open_rotations_ = PoseHandShape(pair_.hands[0].rig, *open_);
};

TEST_F(HandRigPairTest, FirstCallShowsTheShapeAtOnce) {
  ASSERT_TRUE(pair_.hands[0].rig.valid);
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(pair_, {fist_, nullptr}, 0.0, pose);
  EXPECT_LT(Distance(Left(pose), fist_rotations_), 1e-12);
}

// Tracking, then fist with 0.2 s and 0.05 s steps: s = 0.15625 after the first step, the fist
// exactly from 0.2 s on.
TEST_F(HandRigPairTest, SwitchBlendsOverTheTransition) {
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(pair_, {nullptr, nullptr}, 0.0, pose);
  const std::vector<Eigen::Quaterniond> tracked = Left(pose);
  ApplyHandShapes(pair_, {fist_, nullptr}, 0.05, pose);
  EXPECT_NEAR(Smoothstep(0.25), 0.15625, 1e-15);
  EXPECT_LT(Distance(Left(pose), Blend(tracked, fist_rotations_, 0.15625)), 1e-12);
  for (int step = 2; step <= 4; ++step) ApplyHandShapes(pair_, {fist_, nullptr}, 0.05, pose);
  const std::vector<Eigen::Quaterniond> at_end = Left(pose);
  for (std::size_t k = 0; k < at_end.size(); ++k) {
    EXPECT_EQ(at_end[k].coeffs(), fist_rotations_[k].normalized().coeffs()) << k;
  }
}

TEST_F(HandRigPairTest, NoTransitionOrNegativeStep) {
  HandRigPair instant(skeleton_, 0.0);
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(instant, {nullptr, nullptr}, 0.0, pose);
  ApplyHandShapes(instant, {fist_, nullptr}, 0.0, pose);
  EXPECT_LT(Distance(Left(pose), fist_rotations_), 1e-12);
  // A negative step counts as 0: the blend does not move.
  SkeletonPose other(skeleton_);
  ApplyHandShapes(pair_, {nullptr, nullptr}, 0.0, other);
  const std::vector<Eigen::Quaterniond> tracked = Left(other);
  ApplyHandShapes(pair_, {fist_, nullptr}, -1.0, other);
  EXPECT_LT(Distance(Left(other), tracked), 1e-12);
}

// Fist to open half-way through the blend starts from the half-blended rotations.
TEST_F(HandRigPairTest, ChangeInMidBlendStartsFromWhatIsShown) {
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(pair_, {nullptr, nullptr}, 0.0, pose);
  const std::vector<Eigen::Quaterniond> tracked = Left(pose);
  ApplyHandShapes(pair_, {fist_, nullptr}, 0.1, pose);
  const std::vector<Eigen::Quaterniond> half = Blend(tracked, fist_rotations_, Smoothstep(0.5));
  EXPECT_LT(Distance(Left(pose), half), 1e-12);
  ApplyHandShapes(pair_, {open_, nullptr}, 0.05, pose);
  EXPECT_LT(Distance(Left(pose), Blend(half, open_rotations_, Smoothstep(0.25))), 1e-12);
}

// Back to tracking: the blend heads for the freshly tracked rotations, which may move.
TEST_F(HandRigPairTest, BackToTrackingFollowsTheMovingHand) {
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(pair_, {fist_, nullptr}, 0.0, pose);
  const int knuckle = pair_.hands[0].rig.joints[3];
  for (int step = 1; step <= 4; ++step) {
    // The tracked hand solve writes a new knuckle rotation each frame.
    const Eigen::Quaterniond tracked(Eigen::AngleAxisd(0.1 * step, Eigen::Vector3d::UnitX()));
    pose.SetLocal(knuckle, tracked, pose.LocalTranslation(knuckle));
    ApplyHandShapes(pair_, {nullptr, nullptr}, 0.05, pose);
    const double s = Smoothstep(std::min(1.0, 0.25 * step));
    const Eigen::Quaterniond expected = fist_rotations_[3].slerp(s, tracked);
    EXPECT_LT(pose.LocalRotation(knuckle).angularDistance(expected), 1e-9) << step;
  }
}

// A target and its negation are the same rotation: the blend takes the shorter way.
TEST_F(HandRigPairTest, NegatedTargetBlendsTheShortWay) {
  SkeletonPose pose(skeleton_);
  ApplyHandShapes(pair_, {fist_, nullptr}, 0.0, pose);
  const int knuckle = pair_.hands[0].rig.joints[3];
  // The tracked rotation 0.2 rad from the fist's, handed over negated.
  const Eigen::Quaterniond near =
      fist_rotations_[3] * Eigen::Quaterniond(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()));
  pose.SetLocal(knuckle, Eigen::Quaterniond(-near.coeffs()), pose.LocalTranslation(knuckle));
  ApplyHandShapes(pair_, {nullptr, nullptr}, 0.1, pose);
  // Half-way (s = 0.5): 0.1 rad from the fist on the short arc, not a turn the long way round.
  EXPECT_NEAR(pose.LocalRotation(knuckle).angularDistance(fist_rotations_[3]), 0.1, 1e-9);
}

TEST_F(HandRigPairTest, HandWithoutFingersIsLeftAlone) {
  const Skeleton no_left = testing::SyntheticRig().WithoutFingers(testing::RigSide::Left).Build();
  HandRigPair pair(no_left, 0.2);
  EXPECT_FALSE(pair.hands[0].rig.valid);
  EXPECT_TRUE(pair.hands[1].rig.valid);
  SkeletonPose pose(no_left);
  const SkeletonPose before = pose;
  ApplyHandShapes(pair, {fist_, fist_}, 0.0, pose);
  const std::int32_t wrist = no_left.JointIndex("mixamorig:LeftHand");
  EXPECT_EQ(pose.LocalRotation(wrist).coeffs(), before.LocalRotation(wrist).coeffs());
  EXPECT_GT(pose.LocalRotation(pair.hands[1].rig.joints[3])
                .angularDistance(before.LocalRotation(pair.hands[1].rig.joints[3])),
            0.1);
}

}  // namespace
}  // namespace quorvel
