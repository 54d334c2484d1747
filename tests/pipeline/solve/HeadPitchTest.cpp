/*
 * Checks how the head's pitch is measured as a signed turn about the X axis, first on bare
 * rotations and then on whole keypoint frames. The early tests pin the two building blocks, taking
 * the X twist out of a quaternion and expressing one frame in another. The later ones place a
 * synthetic rig's rest keypoints, nod the face slots and compare pitches. Missing keypoints must
 * give an empty optional, while a rig lacking its end joints must make the call throw.
 */
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A unit turn by a about X has x = sin(a/2) and w = cos(a/2), so atan2 gives a/2 with its sign.
// Negating q shifts the result by a full turn, so the comparisons also depend on which of the two
// equal quaternions comes back.
double TwistAngle(const Eigen::Quaterniond& q) { return 2.0 * std::atan2(q.x(), q.w()); }

struct TwistCase {
  std::string label;
  Eigen::Quaterniond q;
  double angle;
};

void PrintTo(const TwistCase& c, std::ostream* os) { *os << c.label; }

class TwistAboutXTable : public ::testing::TestWithParam<TwistCase> {};

TEST_P(TwistAboutXTable, KeepsOnlyTheTurnAboutX) {
  const TwistCase& c = GetParam();
  const Eigen::Quaterniond twist = TwistAboutX(c.q);
  EXPECT_NEAR(twist.norm(), 1.0, 1e-12);
  // Exact zeros are required here, not merely small values: the Y and Z parts must be dropped
  // outright.
  EXPECT_EQ(twist.y(), 0.0);
  EXPECT_EQ(twist.z(), 0.0);
  EXPECT_NEAR(TwistAngle(twist), c.angle, 1e-12);
}

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// In TwistThenSwing the product has w = cos(0.25)cos(0.15) and x = cos(0.25)sin(0.15); the swing
// factor cancels in x/w and leaves 0.3. HalfTurnAboutY is the edge case: w and x are both
// practically zero, so there is almost nothing to normalise, and no twist is expected.
INSTANTIATE_TEST_SUITE_P(
    Rotations,
    TwistAboutXTable,
    ::testing::Values(TwistCase{"AboutX", About(Eigen::Vector3d::UnitX(), 0.7), 0.7},
                      TwistCase{"AboutMinusX", About(Eigen::Vector3d::UnitX(), -1.2), -1.2},
                      TwistCase{"AboutY", About(Eigen::Vector3d::UnitY(), 0.9), 0.0},
                      TwistCase{"AboutZ", About(Eigen::Vector3d::UnitZ(), -0.4), 0.0},
                      TwistCase{"HalfTurnAboutY", About(Eigen::Vector3d::UnitY(), kPi), 0.0},
                      // Swing about Z after a twist about X: the twist comes back.
                      TwistCase{"TwistThenSwing",
                                About(Eigen::Vector3d::UnitZ(), 0.5) *
                                    About(Eigen::Vector3d::UnitX(), 0.3),
                                0.3}),
    testing::CaseLabel());

TEST(RelativeFrameRotation, IsTheHeadSeenFromTheTorso) {
  // These columns form a left-handed basis (X cross Z is -Y), so the matrix alone is not a
  // rotation. The head matrix carries the same handedness, which cancels in the relative rotation.
  Eigen::Matrix3d torso;
  torso.col(0) = Eigen::Vector3d::UnitX();
  torso.col(1) = Eigen::Vector3d::UnitZ();
  torso.col(2) = Eigen::Vector3d::UnitY();
  const Eigen::Matrix3d turn = About(Eigen::Vector3d(0.2, -0.5, 1.0), 0.8).toRotationMatrix();
  const Eigen::Matrix3d turned_torso = turn * torso;
  // The same relative pose in any world orientation.
  const Eigen::Matrix3d nod = About(Eigen::Vector3d::UnitX(), 0.25).toRotationMatrix();
  const Eigen::Quaterniond a = RelativeFrameRotation(torso, torso * nod);
  const Eigen::Quaterniond b = RelativeFrameRotation(turned_torso, turned_torso * nod);
  EXPECT_TRUE(a.isApprox(b, 1e-12));
  EXPECT_NEAR(TwistAngle(a), 0.25, 1e-12);
  EXPECT_TRUE(RelativeFrameRotation(torso, torso).isApprox(Eigen::Quaterniond::Identity()));
}

// The rest keypoints of a rig placed by its body frame, with every weight 1.
BodyKeypointFrame RestFrame(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  BodyKeypointFrame frame;
  frame.keypoints = AttachedKeypoints(RigBodyFrame(skeleton, RigFrameOffsets()), rest);
  frame.weights.fill(1.0);
  return frame;
}

TEST(HeadPitchFromKeypoints, FollowsANodOfTheHead) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  const BodyKeypointFrame rest = RestFrame(skeleton);
  const std::optional<Eigen::Quaterniond> neutral = HeadPitchFromKeypoints(rest);
  ASSERT_TRUE(neutral);
  // Nod the face slots about the side axis through the head joint.
  SkeletonPose pose(skeleton);
  const Eigen::Vector3d head = pose.GlobalPosition(skeleton.JointIndex("mixamorig:Head"));
  // Each nod starts again from the rest frame, so the two do not add up. The rest face already has
  // a pitch of its own, hence the comparison with neutral; only the size of the change is checked,
  // not its sign.
  for (const double nod : {-0.3, 0.2}) {
    BodyKeypointFrame frame = rest;
    for (const std::size_t k : {0, 1, 2, 3, 4}) {
      Keypoint3D& p = frame.keypoints[k];
      const Eigen::Vector3d moved =
          head + About(Eigen::Vector3d::UnitX(), nod) * (Eigen::Vector3d(p.x, p.y, p.z) - head);
      p = {moved.x(), moved.y(), moved.z(), true};
    }
    const std::optional<Eigen::Quaterniond> pitch = HeadPitchFromKeypoints(frame);
    ASSERT_TRUE(pitch);
    EXPECT_NEAR(std::abs(TwistAngle(*pitch) - TwistAngle(*neutral)), std::abs(nod), 1e-9) << nod;
  }
  BodyKeypointFrame no_torso = rest;
  // Losing this single slot is enough to leave no result.
  no_torso.keypoints[19].valid = false;
  EXPECT_FALSE(HeadPitchFromKeypoints(no_torso));
  BodyKeypointFrame no_head = rest;
  no_head.keypoints[1].valid = false;
  no_head.keypoints[3].valid = false;
  EXPECT_FALSE(HeadPitchFromKeypoints(no_head));
}

TEST(RigHeadPitch, IsTheNodOfTheRestPose) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  const std::optional<Eigen::Quaterniond> pitch = RigHeadPitch(skeleton);
  ASSERT_TRUE(pitch);
  EXPECT_TRUE(pitch->isApprox(*HeadPitchFromKeypoints(RestFrame(skeleton)), 1e-12));
  // The eyes sit 0.02 m above the ears over 0.085 m, and the neck slot leans 0.02 m forward
  // over the 0.50 m from the hip-centre slot: the face is pitched by both angles together.
  const double expected = std::atan2(0.02, 0.085) + std::atan2(0.02, 0.50);
  // The sum is about 0.231 + 0.040 = 0.271 rad, or 15.5 degrees.
  EXPECT_NEAR(std::abs(TwistAngle(*pitch)), expected, 1e-9);
}

TEST(RigHeadPitch, MissingJointsAreReported) {
  const Skeleton skeleton = testing::SyntheticRig().WithoutEndJoints().Build();
  EXPECT_THROW(RigHeadPitch(skeleton), std::runtime_error);
}

}  // namespace
}  // namespace quorvel
