// The joint-limit passes of the character solve on a spine bent frame by frame: what each pass
// changes and records, where the speed limit applies, and the report over both records.
#include "pipeline/solve/JointLimitPass.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/RotationHelpers.h"
#include "skeleton/FindJoint.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
// Tilted away from every coordinate axis, so the limits are tested on the total angle of a bend
// rather than on one component. Its length is about 1.06, not 1.
const Eigen::Vector3d kBendAxis(0.3, 1.0, 0.2);

// The four vectors run in parallel, one entry per frame, and the length of spine_deg sets the
// frame count. In each case of the table limited_deg plus changes_deg equals spine_deg: 50 degrees
// cut to 35 records 15.
struct PassCase {
  std::string label;
  std::int32_t joint_set = kBodyJoints;
  std::vector<double> spine_deg;  // bend of the Spine from rest, per frame
  std::vector<bool> observed;
  std::vector<double> limited_deg;  // the bend after the pass
  std::vector<double> changes_deg;  // the pass's record
};

// GoogleTest finds this overload through the type's namespace and prints the label instead of the
// raw bytes of the case.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.label; }

class JointLimitPassTable : public ::testing::TestWithParam<PassCase> {};

TEST_P(JointLimitPassTable, LimitsObservedFramesAndRecordsTheChange) {
  const PassCase& c = GetParam();
  const Skeleton rig = testing::SyntheticRig().Build();
  const SkeletonPose rest(rig);
  const auto spine = static_cast<std::size_t>(FindJoint(rig, "Spine"));
  const std::size_t frames = c.spine_deg.size();
  CharacterSolveResult result;
  Keypoints3D keypoints;
  for (std::size_t f = 0; f < frames; ++f) {
    std::vector<Eigen::Quaterniond> rotations;
    for (std::size_t j = 0; j < rig.JointCount(); ++j) {
      rotations.push_back(rest.LocalRotation(static_cast<std::int32_t>(j)));
    }
    // Multiplying on the right applies the bend in the joint's own frame, so the conjugate of the
    // rest rotation later strips the rest and leaves the bend alone.
    rotations[spine] = rotations[spine] * RotationAbout(kBendAxis, c.spine_deg[f] * kDeg);
    result.rotations.push_back(rotations);
    result.root.emplace_back(0.0, 0.0, 1.0);
    // The timestamps supply the frame time for the speed limit. With 33 ms steps, a jump from 0 to
    // 30 degrees stops at 9.9 and records 20.1.
    keypoints.ts_ms.push_back(1000 + static_cast<std::int64_t>(f) * 33);
  }
  // An unobserved frame also breaks the speed history. In the case 0, gap, 30 the two observed
  // frames are 66 ms apart, which would allow only 19.8 degrees, yet the full 30 is expected: the
  // frame after a gap counts as a first frame.
  result.observed = c.observed;
  // The pass edits result in place, so this copy is the only record of the input to compare with.
  const CharacterSolveResult before = result;
  std::vector<double> changes(frames, 0.0);
  ApplyJointLimitPass(
      rig, CharacterSolveOptions(), frames, result, keypoints, c.joint_set, changes);

  const Eigen::Quaterniond spine_rest = rest.LocalRotation(static_cast<std::int32_t>(spine));
  for (std::size_t f = 0; f < frames; ++f) {
    EXPECT_NEAR(RotationAngleDeg(spine_rest.conjugate() * result.rotations[f][spine]),
                c.limited_deg[f],
                1e-6)
        << "frame " << f;
    EXPECT_NEAR(changes[f], c.changes_deg[f], 1e-6) << "frame " << f;
    // Unobserved frames must match exactly in every joint, with no tolerance, even when their bend
    // exceeds the limit; their recorded change stays 0.
    if (!c.observed[f]) {
      EXPECT_TRUE(result.rotations[f] == before.rotations[f]) << "frame " << f;
    }
  }
  // Limiting changes joint rotations only; the root track must come through identical, also in
  // frames that were cut.
  EXPECT_EQ(result.root, before.root);
}

// The Spine may turn 35 degrees from rest at 300 degrees per second: 9.9 degrees in 33 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    JointLimitPassTable,
    ::testing::ValuesIn(std::vector<PassCase>{
        {"WithinTheLimit", kBodyJoints, {10}, {true}, {10}, {0}},
        {"BentBeyondTheLimit", kBodyJoints, {50}, {true}, {35}, {15}},
        {"FirstFrameWithoutSpeedLimit", kBodyJoints, {30, 30}, {true, true}, {30, 30}, {0, 0}},
        {"FastStepSpeedLimited", kBodyJoints, {0, 30}, {true, true}, {0, 9.9}, {0, 20.1}},
        {"ResetAtAnUnobservedFrame",
         kBodyJoints,
         {0, 0, 30},
         {true, false, true},
         {0, 0, 30},
         {0, 0, 0}},
        {"UnobservedFrameUntouched", kBodyJoints, {50, 50}, {true, false}, {35, 50}, {15, 0}},
        {"HandPassLeavesTheSpine", kHandJoints, {50}, {true}, {50}, {0}},
    }),
    testing::CaseLabel());

// body_deg and hand_deg hold one recorded change per frame, as the two passes would leave them,
// and observed selects the frames that count.
struct ReportCase {
  std::string label;
  std::vector<bool> observed;
  std::vector<double> body_deg;
  std::vector<double> hand_deg;
  nlohmann::json expected;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.label; }

class JointLimitReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(JointLimitReportTable, SummarisesObservedFrames) {
  const ReportCase& c = GetParam();
  // The comparison is exact, which works because the expected statistics are entries of the input
  // rather than interpolated values.
  EXPECT_EQ(JointLimitReport(c.observed, c.body_deg, c.hand_deg), c.expected);
}

// The first two arguments are counts and the rest are degrees. The worst value covers both
// records: a body change of 0.2 with a hand change of 2 gives 2.
nlohmann::json Report(std::size_t clamped,
                      std::size_t frames,
                      double body_median,
                      double body_p95,
                      double hand_median,
                      double hand_p95,
                      double worst) {
  return {{"clamped_frames", clamped},
          {"frames", frames},
          {"body_median_deg", body_median},
          {"body_p95_deg", body_p95},
          {"hand_median_deg", hand_median},
          {"hand_p95_deg", hand_p95},
          {"worst_deg", worst}};
}

// A frame counts as clamped when its body or hand change is strictly above 0.5 degrees. For two
// frames, 1 and 3, the median is the upper one, 3. For the twenty values 0 to 19 the median is
// entry 10 of the sorted list and the 95th percentile is entry 0.95 * 20 = 19, the last; 19 frames
// are clamped because only 0 falls below the threshold. With no observed frame every figure is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    JointLimitReportTable,
    ::testing::ValuesIn(std::vector<ReportCase>{
        {"HalfDegreeNotClamped", {true}, {0.5}, {0.0}, Report(0, 1, 0.5, 0.5, 0, 0, 0.5)},
        {"JustAboveHalfClamped",
         {true},
         {0.5001},
         {0.0},
         Report(1, 1, 0.5001, 0.5001, 0, 0, 0.5001)},
        {"HandChangeClampsTheFrame", {true}, {0.2}, {2.0}, Report(1, 1, 0.2, 0.2, 2, 2, 2)},
        {"OneAndThreeGiveThreeAndThree",
         {true, true},
         {3.0, 1.0},
         {0.0, 0.0},
         Report(2, 2, 3, 3, 0, 0, 3)},
        {"UnobservedFramesLeftOut",
         {true, false, true},
         {1.0, 40.0, 3.0},
         {0.0, 9.0, 0.0},
         Report(2, 2, 3, 3, 0, 0, 3)},
        {"NinetyFifthPercentileOfTwenty",
         std::vector<bool>(20, true),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
         std::vector<double>(20, 0.0),
         Report(19, 20, 10, 19, 0, 0, 19)},
        {"NoObservedFrame", {false}, {5.0}, {5.0}, Report(0, 0, 0, 0, 0, 0, 0)},
    }),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
