/*
 * Checks the side, up and forward axes that are derived from body keypoints for the torso and the
 * head, and the inputs for which there are none. The tests start from one upright body and move or
 * invalidate single points. The axes are the columns of a matrix with determinant -1: forward is
 * up cross side, so the frame is left-handed. The head takes its side axis from the ears, or from
 * the eyes when the right ear is missing, and is rejected when a valid neck lies above the ears.
 */
#include "pipeline/fitting/BodyAxes.h"
#include "support/CaseLabel.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

// Also marks the slot valid, so a test that wants a point absent must clear the flag after its
// last Set.
void Set(BodyKeypoints& k, std::size_t slot, double x, double y, double z) {
  k[slot] = {x, y, z, true};
}

// A body standing upright at the origin and facing +Y, its right side at +X.
BodyKeypoints Upright() {
  BodyKeypoints k;
  Set(k, kLeftHip, -0.1, 0.0, 1.0);
  Set(k, kRightHip, 0.1, 0.0, 1.0);
  Set(k, kHipCentre, 0.0, 0.0, 1.0);
  Set(k, kNeck, 0.0, 0.0, 1.5);
  Set(k, kLeftEar, -0.075, 0.0, 1.65);
  Set(k, kRightEar, 0.075, 0.0, 1.65);
  Set(k, kLeftEye, -0.032, 0.08, 1.65);
  Set(k, kRightEye, 0.032, 0.08, 1.65);
  return k;
}

void ExpectAxes(const BodyAxes& axes,
                const Eigen::Vector3d& side,
                const Eigen::Vector3d& up,
                const Eigen::Vector3d& forward) {
  // Stops this helper before an empty result is dereferenced; the calling test itself would carry
  // on.
  ASSERT_TRUE(axes.has_value());
  EXPECT_TRUE(axes->col(0).isApprox(side, 1e-12)) << axes->col(0).transpose();
  EXPECT_TRUE(axes->col(1).isApprox(up, 1e-12)) << axes->col(1).transpose();
  EXPECT_TRUE(axes->col(2).isApprox(forward, 1e-12)) << axes->col(2).transpose();
}

TEST(TorsoFrameFromKeypoints, HipsAndNeckOfAnUprightBody) {
  ExpectAxes(TorsoFrameFromKeypoints(Upright()),
             Eigen::Vector3d::UnitX(),
             Eigen::Vector3d::UnitZ(),
             Eigen::Vector3d::UnitY());
}

TEST(TorsoFrameFromKeypoints, AxesAreOrthonormalWithDeterminantMinusOne) {
  BodyKeypoints k = Upright();
  Set(k, kRightHip, 0.12, 0.05, 1.03);  // hips not level and not square to the spine
  Set(k, kNeck, 0.04, 0.08, 1.48);
  const BodyAxes axes = TorsoFrameFromKeypoints(k);
  ASSERT_TRUE(axes);
  EXPECT_TRUE((axes->transpose() * *axes).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_NEAR(axes->determinant(), -1.0, 1e-12);
  // For the upright body this is Z cross X = Y, the facing direction. The opposite order would
  // point backwards.
  EXPECT_TRUE(axes->col(2).isApprox(axes->col(1).cross(axes->col(0)), 1e-12));
}

struct AbsentCase {
  std::string label;
  BodyKeypoints keypoints;
  // Defaults to false, so the torso cases can leave it out.
  bool head = false;  // which function: the head's, else the torso's
};

void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.label; }

class BodyAxesAbsent : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(BodyAxesAbsent, GivesNoAxes) {
  const AbsentCase& c = GetParam();
  const BodyAxes axes =
      c.head ? HeadFrameFromKeypoints(c.keypoints) : TorsoFrameFromKeypoints(c.keypoints);
  EXPECT_FALSE(axes.has_value());
}

std::vector<AbsentCase> AbsentCases() {
  std::vector<AbsentCase> cases;
  // The torso needs all four points: losing any one of them leaves no axes.
  for (const std::size_t slot : {kLeftHip, kRightHip, kNeck, kHipCentre}) {
    BodyKeypoints k = Upright();
    k[slot].valid = false;
    cases.push_back({"TorsoWithoutSlot" + std::to_string(slot), k});
  }
  {
    BodyKeypoints k = Upright();
    // The distance of 5e-7 is not zero but still too short to give an up direction.
    Set(k, kNeck, 0.0, 0.0, 1.0 + 5e-7);
    cases.push_back({"TorsoNeckAtHipCentre", k});
  }
  {
    BodyKeypoints k = Upright();
    // The hips now lie one above the other, so side and up are parallel and leave forward
    // undefined.
    Set(k, kLeftHip, 0.0, 0.0, 0.9);
    Set(k, kRightHip, 0.0, 0.0, 1.1);
    cases.push_back({"TorsoHipsAlongUp", k});
  }
  {
    BodyKeypoints k = Upright();
    // The ears still give a side axis, but without an eye there is no ear-to-eye direction for
    // forward.
    k[kLeftEye].valid = false;
    k[kRightEye].valid = false;
    cases.push_back({"HeadEarsWithoutEyes", k, true});
  }
  {
    BodyKeypoints k = Upright();
    // Ears and eyes each lose one point, so neither pair can give the side axis.
    k[kLeftEar].valid = false;
    k[kRightEye].valid = false;
    cases.push_back({"HeadNoCompletePair", k, true});
  }
  {
    BodyKeypoints k = Upright();
    // Both ears share one position, so the side axis has no length.
    Set(k, kRightEar, -0.075, 0.0, 1.65);
    cases.push_back({"HeadEarsTogether", k, true});
  }
  {
    BodyKeypoints k = Upright();
    // Even 1e-9 above the ears is enough for rejection, while a neck at exactly ear height passes
    // in EarsAtNeckHeightPass.
    Set(k, kNeck, 0.0, 0.0, 1.65 + 1e-9);
    cases.push_back({"HeadEarsJustBelowNeck", k, true});
  }
  {
    // Eyes right in front of the ears along the side axis: forward vanishes.
    BodyKeypoints k = Upright();
    Set(k, kLeftEye, 0.0, 0.0, 1.65);
    Set(k, kRightEye, 0.15, 0.0, 1.65);
    cases.push_back({"HeadForwardAlongSide", k, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         BodyAxesAbsent,
                         ::testing::ValuesIn(AbsentCases()),
                         testing::CaseLabel());

TEST(HeadFrameFromKeypoints, EarsAndEyesOfAnUprightHead) {
  ExpectAxes(HeadFrameFromKeypoints(Upright()),
             Eigen::Vector3d::UnitX(),
             Eigen::Vector3d::UnitZ(),
             Eigen::Vector3d::UnitY());
}

TEST(HeadFrameFromKeypoints, RightEarMissingUsesTheEyesAndTheLeftSide) {
  BodyKeypoints k = Upright();
  k[kRightEar].valid = false;
  // Takes the neck test out of play, so that only the choice of points matters here.
  k[kNeck].valid = false;
  // Tilt the right eye so that only the left ear-to-eye direction can give a clean forward.
  Set(k, kRightEye, 0.032, 0.3, 1.2);
  const BodyAxes axes = HeadFrameFromKeypoints(k);
  ASSERT_TRUE(axes);
  const Eigen::Vector3d side =
      (Eigen::Vector3d(0.032, 0.3, 1.2) - Eigen::Vector3d(-0.032, 0.08, 1.65)).normalized();
  EXPECT_TRUE(axes->col(0).isApprox(side, 1e-12));
  Eigen::Vector3d forward =
      (Eigen::Vector3d(-0.032, 0.08, 1.65) - Eigen::Vector3d(-0.075, 0.0, 1.65)).normalized();
  // The side axis stays as measured and forward gives way: its part along side is removed before
  // it is normalised again. Up then follows as side cross forward, which is X cross Y = Z for an
  // upright head.
  forward = (forward - side.dot(forward) * side).normalized();
  EXPECT_TRUE(axes->col(2).isApprox(forward, 1e-12));
  EXPECT_TRUE(axes->col(1).isApprox(side.cross(forward), 1e-12));
}

TEST(HeadFrameFromKeypoints, NeckTestUsesTheLeftEarAloneWhenTheRightIsMissing) {
  BodyKeypoints k = Upright();
  k[kRightEar].valid = false;
  // The left ear is at height 1.65, so a neck at 1.64 passes and one at 1.66 does not.
  Set(k, kNeck, 0.0, 0.0, 1.64);
  EXPECT_TRUE(HeadFrameFromKeypoints(k));
  Set(k, kNeck, 0.0, 0.0, 1.66);
  EXPECT_FALSE(HeadFrameFromKeypoints(k));
}

TEST(HeadFrameFromKeypoints, EarsAtNeckHeightPass) {
  BodyKeypoints k = Upright();
  Set(k, kNeck, 0.0, 0.0, 1.65);
  EXPECT_TRUE(HeadFrameFromKeypoints(k));
}

TEST(HeadFrameFromKeypoints, WithoutNeckThereIsNoNeckTest) {
  BodyKeypoints k = Upright();
  // The neck above the ears: with the neck the head is rejected, without it accepted.
  Set(k, kLeftEye, -0.032, 0.08, 1.6);
  Set(k, kRightEye, 0.032, 0.08, 1.6);
  Set(k, kNeck, 0.0, 0.0, 1.9);
  const BodyAxes with_neck = HeadFrameFromKeypoints(k);
  // Only the flag changes and the position stays at 1.9, so the different result comes from
  // validity alone.
  k[kNeck].valid = false;
  const BodyAxes without_neck = HeadFrameFromKeypoints(k);
  EXPECT_FALSE(with_neck);
  ASSERT_TRUE(without_neck);
  EXPECT_NEAR(without_neck->determinant(), -1.0, 1e-12);
}

}  // namespace
}  // namespace quorvel
