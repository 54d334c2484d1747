// The character hands' keypoint frames and the rotation low-pass: step responses about one
// axis (where slerp is linear in the angle, so symmetry and lag read off directly), the frames
// and pairs the low-pass must leave alone, and the arm bones put back after it.
#include "pipeline/solve/CharacterHands.h"
#include "pipeline/solve/RotationHelpers.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
const Eigen::Vector3d kAxis = Eigen::Vector3d(0.2, -0.5, 1.0).normalized();

// Signed angle of a rotation about kAxis, in degrees.
double AngleAboutAxisDeg(const Eigen::Quaterniond& q) {
  const double s = q.vec().dot(kAxis);
  return 2.0 * std::atan2(q.w() < 0.0 ? -s : s, std::abs(q.w())) / kDeg;
}

// One joint (index 0) per frame turned by angles_deg about kAxis.
FrameRotations Series(const std::vector<double>& angles_deg) {
  FrameRotations rotations;
  for (const double a : angles_deg) rotations.push_back({RotationAbout(kAxis, a * kDeg)});
  return rotations;
}

std::vector<std::int64_t> Times(std::size_t frames, std::int64_t step_ms = 33) {
  std::vector<std::int64_t> ts;
  for (std::size_t f = 0; f < frames; ++f) ts.push_back(static_cast<std::int64_t>(f) * step_ms);
  return ts;
}

// Series whose low-pass must give back the input (angles within 1e-6 degrees).
struct KeepCase {
  std::string label;
  double cutoff_hz;
  std::vector<double> angles_deg;
  std::vector<std::int64_t> ts_ms;
  std::vector<bool> observed;
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.label; }

class LowPassKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(LowPassKeeps, GivesBackTheInput) {
  const KeepCase& c = GetParam();
  FrameRotations rotations = Series(c.angles_deg);
  LowPassRotations({0}, c.cutoff_hz, c.observed, c.ts_ms, rotations);
  for (std::size_t f = 0; f < rotations.size(); ++f) {
    EXPECT_NEAR(AngleAboutAxisDeg(rotations[f][0]), c.angles_deg[f], 1e-6) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    LowPassKeeps,
    ::testing::ValuesIn(std::vector<KeepCase>{
        {"VeryHighCutoff", 1e12, {0, 0, 30, 30, -20, 10}, Times(6), std::vector<bool>(6, true)},
        {"CutoffZeroIsOff", 0.0, {0, 0, 30, 30, -20, 10}, Times(6), std::vector<bool>(6, true)},
        {"NegativeCutoffIsOff", -3.0, {0, 30}, Times(2), {true, true}},
        // The step sits between two frames of the same time: both passes skip that pair.
        {"DuplicateStampSkipped", 6.0, {0, 0, 30, 30}, {0, 33, 33, 66}, {true, true, true, true}},
        {"OneFrameRunNotSmoothed",
         6.0,
         {0, 40, 0, -40, 0},
         Times(5),
         {true, false, true, false, true}},
        {"UnobservedFramesUntouched",
         6.0,
         {0, 0, 40, 0, 0},
         Times(5),
         {true, true, false, true, true}},
    }),
    testing::CaseLabel());

// A 30-degree step at frame 50 of 100, 30 frames per second, low-passed at 2 Hz: the
// forward-backward pass is symmetric about the step (no lag) and smooths it.
TEST(LowPassRotations, StepIsSmoothedSymmetricallyAboutTheStep) {
  std::vector<double> angles(100, 0.0);
  for (std::size_t f = 50; f < angles.size(); ++f) angles[f] = 30.0;
  FrameRotations rotations = Series(angles);
  LowPassRotations({0}, 2.0, std::vector<bool>(100, true), Times(100), rotations);
  for (std::size_t k = 0; k < 40; ++k) {
    EXPECT_NEAR(AngleAboutAxisDeg(rotations[49 - k][0]) + AngleAboutAxisDeg(rotations[50 + k][0]),
                30.0,
                1e-4)
        << "frames " << 49 - k << " and " << 50 + k;
  }
  EXPECT_GT(AngleAboutAxisDeg(rotations[49][0]), 3.0);
  EXPECT_LT(AngleAboutAxisDeg(rotations[50][0]), 27.0);
  EXPECT_NEAR(AngleAboutAxisDeg(rotations[0][0]), 0.0, 1e-3);
  EXPECT_NEAR(AngleAboutAxisDeg(rotations[99][0]), 30.0, 1e-3);
}

// The same rotation given with both signs is one rotation: the low-pass goes the short way.
TEST(LowPassRotations, SignFlipsOfOneRotationStayThatRotation) {
  FrameRotations rotations = Series(std::vector<double>(10, 25.0));
  for (std::size_t f = 1; f < rotations.size(); f += 2) {
    rotations[f][0].coeffs() = -rotations[f][0].coeffs();
  }
  LowPassRotations({0}, 6.0, std::vector<bool>(10, true), Times(10), rotations);
  const Eigen::Quaterniond expected = RotationAbout(kAxis, 25.0 * kDeg);
  for (std::size_t f = 0; f < rotations.size(); ++f) {
    EXPECT_LT(RotationAngleDeg(expected.conjugate() * rotations[f][0]), 1e-6) << "frame " << f;
  }
}

// Random arm rotations disturbed by a random swing and twist: afterwards each bone points
// where it pointed before, and the rotation is the earlier one turned by the disturbance's
// twist about the bone.
TEST(RestoreBoneDirections, PutsBackTheBoneAndKeepsTheTwist) {
  const Skeleton rig = testing::SyntheticRig().Build();
  const std::vector<std::int32_t> arms = {rig.JointIndex("mixamorig:LeftArm"),
                                          rig.JointIndex("mixamorig:LeftForeArm"),
                                          rig.JointIndex("mixamorig:RightArm"),
                                          rig.JointIndex("mixamorig:RightForeArm")};
  const std::vector<std::int32_t> children = {rig.JointIndex("mixamorig:LeftForeArm"),
                                              rig.JointIndex("mixamorig:LeftHand"),
                                              rig.JointIndex("mixamorig:RightForeArm"),
                                              rig.JointIndex("mixamorig:RightHand")};
  std::mt19937 random(3);
  std::normal_distribution<double> component(0.0, 1.0);
  std::uniform_real_distribution<double> angle(-60.0, 60.0);
  auto random_rotation = [&] {
    const Eigen::Vector3d axis(component(random), component(random), component(random));
    return RotationAbout(axis, angle(random) * kDeg);
  };
  FrameRotations before(
      20, std::vector<Eigen::Quaterniond>(rig.JointCount(), Eigen::Quaterniond::Identity()));
  FrameRotations disturbances = before;
  FrameRotations after = before;
  for (std::size_t f = 0; f < before.size(); ++f) {
    for (const std::int32_t j : arms) {
      before[f][j] = random_rotation();
      disturbances[f][j] = random_rotation();
      after[f][j] = before[f][j] * disturbances[f][j];
    }
  }
  RestoreBoneDirections(rig, arms, children, before, after);
  for (std::size_t f = 0; f < before.size(); ++f) {
    for (std::size_t i = 0; i < arms.size(); ++i) {
      const std::int32_t j = arms[i];
      const Eigen::Vector3d bone = rig.JointAt(children[i]).rest.topRightCorner<3, 1>();
      EXPECT_LT(((after[f][j] * bone).normalized() - (before[f][j] * bone).normalized()).norm(),
                1e-9);
      const Eigen::Quaterniond twist = SwingTwist(disturbances[f][j], bone.normalized()).second;
      EXPECT_LT(RotationAngleDeg((before[f][j] * twist).conjugate() * after[f][j]), 1e-7)
          << "frame " << f << " joint " << j;
    }
  }
}

Keypoint3D At(double x) { return {x, 0.5, 1.0, true}; }

// Hand lists shorter than the body: missing trailing frames have no hands; only valid slots
// of the first entry are copied; every weight is 1.
TEST(CharacterHandFrames, CopiesValidSlotsAndReadsMissingFramesAsNoHands) {
  Keypoints3D keypoints;
  keypoints.body.resize(5);
  keypoints.hands.resize(3);
  ReconstructedHands first;
  first.slots[0] = At(0.1);
  first.slots[20] = At(0.2);
  first.slots[21] = At(0.3);
  first.slots[41] = At(0.4);
  keypoints.hands[0] = {first, ReconstructedHands{}};
  keypoints.hands[2] = {ReconstructedHands{}};
  const std::vector<HandKeypointFrame> frames = CharacterHandFrames(keypoints);
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    std::size_t valid = 0;
    for (std::size_t k = 0; k < kHandKeypointCount; ++k) {
      valid += frames[f].left[k].valid ? 1 : 0;
      valid += frames[f].right[k].valid ? 1 : 0;
      EXPECT_EQ(frames[f].left_weights[k], 1.0);
      EXPECT_EQ(frames[f].right_weights[k], 1.0);
    }
    EXPECT_EQ(valid, f == 0 ? 4u : 0u) << "frame " << f;
  }
  EXPECT_EQ(frames[0].left[0].x, 0.1);
  EXPECT_EQ(frames[0].left[20].x, 0.2);
  EXPECT_EQ(frames[0].right[0].x, 0.3);
  EXPECT_EQ(frames[0].right[20].x, 0.4);
}

}  // namespace
}  // namespace quorvel
