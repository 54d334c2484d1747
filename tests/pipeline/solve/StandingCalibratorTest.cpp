/*
 * Checks how a window of standing frames becomes an actor's retargeting data. Two sources supply
 * the frames: a synthetic rig posed and measured as keypoints, with noise and sway added, and a
 * hand-placed body whose dimensions give exact answers. In both cases frames go into a
 * StandingPoseCollector first, and StandingCalibrator::Calibrate then reads the collector together
 * with an ActorModel; a collector that is not ready gives no result. The noisy runs are compared
 * with the noise-free pose they came from, the simple ones with hand-computed numbers. A separate
 * table calls CompareProfileBones directly, without a collector.
 */
#include "pipeline/solve/HeadPitch.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "pipeline/solve/StandingCalibrator.h"
#include "skeleton/SkeletonPose.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;

Eigen::Vector3d At(const Keypoint3D& k) { return {k.x, k.y, k.z}; }

// The axis may have any non-zero length because it is normalised here; the angle is in radians, so
// callers multiply degrees by kDeg.
Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

// How the synthetic actor stands: head nodded and shoulders drawn up by these angles.
struct Posture {
  // Positive values turn the head about its own +X and raise both shoulders; zero for both leaves
  // the rig's rest pose.
  double head_nod_deg = 0.0;
  double shoulders_up_deg = 0.0;
};

// The rig standing in its rest pose with the posture applied: the true keypoints.
BodyKeypoints TrueStanding(const Skeleton& skeleton, const Posture& posture, double sway_m = 0.0) {
  SkeletonPose pose(skeleton);
  // Multiplying on the right applies the turn in the joint's own rest axes, after its rest
  // rotation. The local translation is passed back unchanged, so bone lengths stay those of the
  // rig.
  const auto turn = [&](const std::string& joint, const Eigen::Quaterniond& q) {
    const std::int32_t j = skeleton.JointIndex(joint);
    pose.SetLocal(j, pose.LocalRotation(j) * q, pose.LocalTranslation(j));
  };
  turn("mixamorig:Head", About(Eigen::Vector3d::UnitX(), posture.head_nod_deg * kDeg));
  // The two shoulders turn in opposite senses about Y so that one positive angle raises both: 10
  // degrees becomes -10 on the left and +10 on the right.
  turn("mixamorig:LeftShoulder", About(Eigen::Vector3d::UnitY(), -posture.shoulders_up_deg * kDeg));
  turn("mixamorig:RightShoulder", About(Eigen::Vector3d::UnitY(), posture.shoulders_up_deg * kDeg));
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  // Sway moves the hips' translation only. The joints below follow, so the body shifts sideways as
  // a whole and its bone lengths and directions do not change.
  pose.SetLocal(hips,
                pose.LocalRotation(hips),
                pose.LocalTranslation(hips) + Eigen::Vector3d(sway_m, 0.0, 0.0));
  return AttachedKeypoints(RigBodyFrame(skeleton, RigFrameOffsets{}), pose);
}

// Feeds noisy standing frames (3 mm) with a slight sway to a live collector until it is ready.
int FeedUntilReady(StandingPoseCollector& collector,
                   const Skeleton& skeleton,
                   const Posture& posture,
                   unsigned seed) {
  // A fixed seed makes a run repeatable, and two runs with the same seed draw the same noise frame
  // by frame, whatever the posture.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.003);
  int frames = 0;
  // The cap of 400 ends the loop when the collector never becomes ready. The return value alone
  // does not tell the two endings apart for a caller that allows 400 frames, so readiness has to
  // be asked of the collector or seen in the calibration result.
  while (!collector.IsReady() && frames < 400) {
    // A 4 mm sideways sine with a period of about 31 frames (2 pi / 0.2). It leaves foot and ankle
    // heights alone, so only the noise acts on the floor estimate and on the drift between the
    // window's halves.
    const double sway = 0.004 * std::sin(frames * 0.2);
    ReconstructedBody body;
    body.slots = TrueStanding(skeleton, posture, sway);
    for (Keypoint3D& k : body.slots) {
      k.x += noise(rng);
      k.y += noise(rng);
      k.z += noise(rng);
    }
    body.confidences.fill(0.9f);
    collector.AddFrame(body, {});
    ++frames;
  }
  return frames;
}

std::shared_ptr<const Skeleton> Rig(const testing::SyntheticRig& rig = testing::SyntheticRig()) {
  return std::make_shared<const Skeleton>(rig.Build());
}

// Height is the z coordinate of the hips in the rest pose, measured from the rig's origin; this is
// the numerator of the expected uniform scale.
double RestHipsHeight(const Skeleton& skeleton) {
  SkeletonPose rest(skeleton);
  return rest.GlobalPosition(skeleton.JointIndex("mixamorig:Hips")).z();
}

struct SequenceCase {
  std::string label;
  testing::SyntheticRig rig;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }

class StandingSequenceTable : public ::testing::TestWithParam<SequenceCase> {};

// The truth is the same upright pose without noise or sway, so the tolerances (3 mm for lengths, 1
// degree for directions) cover only what is left of the 3 mm noise after the window is reduced to
// one value. The 8th frame can already be a sample, so 30 samples take at least 37 frames and the
// limit of 40 leaves room for three refused ones.
TEST_P(StandingSequenceTable, MeasuresTheActorAgainstTheTruth) {
  const auto skeleton = Rig(GetParam().rig);
  const ActorModel actor("a", "A", skeleton);
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  const Posture upright;
  // The floor estimate needs 8 frames, then 30 samples.
  EXPECT_LE(FeedUntilReady(collector, *skeleton, upright, 3), 40);
  ASSERT_TRUE(collector.IsReady());
  const auto data = StandingCalibrator::Calibrate(collector, actor, nullptr);
  ASSERT_TRUE(data);
  const BodyKeypoints truth = TrueStanding(*skeleton, upright);
  EXPECT_NEAR(data->uniform_scale, RestHipsHeight(*skeleton) / truth[kHipCentre].z, 0.005);
  BodyKeypointFrame truth_frame;
  truth_frame.keypoints = truth;
  const auto true_lengths = FrameBoneLengths(truth_frame);
  for (std::size_t j = 0; j < kBonePairCount; ++j) {
    EXPECT_NEAR(data->actor_bone_lengths[j], true_lengths[j], 0.003) << j;
  }
  EXPECT_NEAR(data->ankle_height[0], truth[kLeftAnkle].z, 0.003);
  for (std::size_t side = 0; side < 2; ++side) {
    const std::size_t shoulder = side == 0 ? kLeftShoulder : kRightShoulder;
    const auto expected = ShoulderDirectionInTorso(At(truth[kNeck]),
                                                   At(truth[kHipCentre]),
                                                   At(truth[kLeftHip]),
                                                   At(truth[kRightHip]),
                                                   At(truth[shoulder]));
    ASSERT_TRUE(expected);
    // Rounding can push the dot product of two nearly equal unit vectors just past 1, where acos
    // returns NaN and the comparison below would fail; the clamp prevents that.
    const double angle = std::acos(
        std::clamp(data->neutral_shoulder_dir[side].dot(expected->normalized()), -1.0, 1.0));
    EXPECT_LT(angle, 1.0 * kDeg) << side;
  }
  EXPECT_TRUE(data->additional_chains.empty());
  ASSERT_TRUE(data->neutral_face_in_torso);
  const nlohmann::json json = RetargetingDataToJson(*data);
  // Fixes the JSON layout as an array of rows: the outer index is the row, the inner one the
  // column. Eigen stores matrices by column by default, so copying its raw data in order would
  // write the transpose and fail here.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(json.at("neutral_face_in_torso").at(r).at(c).get<double>(),
                (*data->neutral_face_in_torso)(r, c));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         StandingSequenceTable,
                         ::testing::ValuesIn(std::vector<SequenceCase>{
                             {"Base", testing::SyntheticRig()},
                             {"TallLongLegs", testing::SyntheticRig().Proportions(1.1, 0.95, 1.08)},
                         }),
                         testing::CaseLabel());

// Angle of the rotation's part about X, from the quaternion's x and w. A pure 10 degree turn has x
// = sin 5° and w = cos 5°, so twice the arctangent gives back 10. The matrix must be a rotation.
double PitchDeg(const Eigen::Matrix3d& m) {
  const Eigen::Quaterniond q(m);
  return 2.0 * std::atan2(q.x(), q.w()) / kDeg;
}

// With posture correction the actor's own posture is measured: a head tipped by 10 degrees
// changes the neutral face pitch by 10 degrees, signed as the keypoints' nod, and raised
// shoulders point higher. Without it the rig's rest values are kept.
TEST(StandingCalibratorTest, PostureComesFromTheActorOrFromTheRig) {
  const auto skeleton = Rig();
  const ActorModel actor("a", "A", skeleton);
  // Each call uses a fresh collector but the same seed, so upright and tipped actors get the same
  // noise and their difference shows mainly the posture.
  const auto calibrate = [&](const Posture& posture, bool correction) {
    StandingPoseCollector::Options options;
    options.posture_correction = correction;
    StandingPoseCollector collector(options);
    FeedUntilReady(collector, *skeleton, posture, 5);
    auto data = StandingCalibrator::Calibrate(collector, actor, nullptr);
    EXPECT_TRUE(data);
    return *data;
  };
  const RetargetingData upright = calibrate({}, true);
  const RetargetingData tipped = calibrate({10.0, 10.0}, true);
  BodyKeypointFrame nod_frame;
  nod_frame.keypoints = TrueStanding(*skeleton, {10.0, 0.0});
  BodyKeypointFrame rest_frame;
  rest_frame.keypoints = TrueStanding(*skeleton, {});
  // The direction of the expected change is taken from noise-free keypoints, nodded against
  // upright, instead of being assumed. Only the size, 10 degrees, is written into the check.
  const double nod_sign =
      std::copysign(1.0,
                    2.0 * std::atan2(HeadPitchFromKeypoints(nod_frame)->x(),
                                     HeadPitchFromKeypoints(nod_frame)->w()) -
                        2.0 * std::atan2(HeadPitchFromKeypoints(rest_frame)->x(),
                                         HeadPitchFromKeypoints(rest_frame)->w()));
  const double change =
      PitchDeg(*tipped.neutral_face_in_torso) - PitchDeg(*upright.neutral_face_in_torso);
  EXPECT_NEAR(change, 10.0 * nod_sign, 2.0);
  EXPECT_GT(tipped.neutral_shoulder_dir[0].y(), upright.neutral_shoulder_dir[0].y() + 0.1);

  // Same tipped actor, correction off. The tolerances of 1e-9 and 1e-12 are far below the 3 mm
  // noise, so they hold only if no measured posture enters the result.
  const RetargetingData rig_posture = calibrate({10.0, 10.0}, false);
  EXPECT_NEAR(PitchDeg(*rig_posture.neutral_face_in_torso),
              2.0 * std::atan2(RigHeadPitch(*skeleton)->x(), RigHeadPitch(*skeleton)->w()) / kDeg,
              1e-9);
  const BodyKeypoints rest = TrueStanding(*skeleton, {});
  const auto rest_dir = ShoulderDirectionInTorso(At(rest[kNeck]),
                                                 At(rest[kHipCentre]),
                                                 At(rest[kLeftHip]),
                                                 At(rest[kRightHip]),
                                                 At(rest[kLeftShoulder]));
  EXPECT_LT((rig_posture.neutral_shoulder_dir[0] - *rest_dir).norm(), 1e-12);
}

// A simple upright body: hip centre at `hip_z`, neck `spine_m` above it.
ReconstructedBody SimpleStanding(double hip_z, double spine_m) {
  // Forward is -y, as the toes lie at -0.15 and the heels at +0.05, and the floor is z = 0. The
  // left elbow is the only arm point set beyond the shoulders, which makes the left upper arm 0.48
  // - 0.18 = 0.30 m long; the profile comparison test depends on that length.
  ReconstructedBody body;
  const auto set = [&](std::size_t slot, double x, double y, double z) {
    body.slots[slot] = {x, y, z, true};
  };
  set(kHipCentre, 0.0, 0.0, hip_z);
  set(kNeck, 0.0, 0.0, hip_z + spine_m);
  set(kLeftShoulder, 0.18, 0.0, hip_z + spine_m - 0.02);
  set(kRightShoulder, -0.18, 0.0, hip_z + spine_m - 0.02);
  set(kLeftElbow, 0.48, 0.0, hip_z + spine_m - 0.02);
  set(kLeftHip, 0.1, 0.0, hip_z);
  set(kRightHip, -0.1, 0.0, hip_z);
  set(kLeftKnee, 0.1, 0.0, hip_z / 2.0);
  set(kRightKnee, -0.1, 0.0, hip_z / 2.0);
  set(kLeftAnkle, 0.1, 0.0, 0.08);
  set(kRightAnkle, -0.1, 0.0, 0.08);
  set(kLeftHeel, 0.1, 0.05, 0.0);
  set(kRightHeel, -0.1, 0.05, 0.0);
  set(kLeftBigToe, 0.1, -0.15, 0.0);
  set(kRightBigToe, -0.1, -0.15, 0.0);
  return body;
}

// Forty identical frames are enough: the first seven only build the floor estimate, leaving 33
// samples for the 30 needed, and with no drift between them. The result is empty when calibration
// refuses.
std::optional<RetargetingData> CalibrateSimple(const ActorModel& actor,
                                               double hip_z,
                                               double spine_m,
                                               ProfileBoneComparison* comparison = nullptr) {
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  for (int i = 0; i < 40; ++i) collector.AddFrame(SimpleStanding(hip_z, spine_m), {});
  return StandingCalibrator::Calibrate(collector, actor, comparison);
}

TEST(StandingCalibratorTest, ScaleIsRestHipsOverTheActorsHipCentre) {
  const auto skeleton = Rig();
  const ActorModel actor("a", "A", skeleton);
  const double rest = RestHipsHeight(*skeleton);
  // The hip centre stands at 0.9 of the rig's rest height, so the scale that takes the actor to
  // the rig is 1 / 0.9 = 1.111. Without noise it can be checked to rounding.
  const auto data = CalibrateSimple(actor, 0.9 * rest, 0.5);
  ASSERT_TRUE(data);
  EXPECT_NEAR(data->uniform_scale, 1.0 / 0.9, 1e-12);
}

// The rig with its three spine joints' rest offsets replaced (straight up).
std::shared_ptr<const Skeleton> SpineRig(double spine, double spine1, double spine2) {
  const Skeleton base = testing::SyntheticRig().Build();
  auto skeleton = std::make_shared<Skeleton>();
  // Joints are added again in the base order so that the parent references still fit. Only the
  // translation column of the rest matrix is replaced; the rest rotation stays.
  for (std::size_t j = 0; j < base.JointCount(); ++j) {
    SkeletonJoint joint = base.JointAt(j);
    if (joint.name == "mixamorig:Spine")
      joint.rest.topRightCorner<3, 1>() = Eigen::Vector3d(0, 0, spine);
    if (joint.name == "mixamorig:Spine1")
      joint.rest.topRightCorner<3, 1>() = Eigen::Vector3d(0, 0, spine1);
    if (joint.name == "mixamorig:Spine2")
      joint.rest.topRightCorner<3, 1>() = Eigen::Vector3d(0, 0, spine2);
    skeleton->AddJoint(joint.name, joint.parent, joint.rest);
  }
  return skeleton;
}

TEST(StandingCalibratorTest, SpineChainFromTheRestOffsets) {
  const auto spaced = SpineRig(0.1, 0.1, 0.2);
  const auto data = CalibrateSimple(ActorModel("a", "A", spaced), 0.95, 0.48);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->spine_chain.joint_names,
            (std::vector<std::string>{
                "mixamorig:Hips", "mixamorig:Spine", "mixamorig:Spine1", "mixamorig:Spine2"}));
  // The offsets 0.1, 0.1 and 0.2 add up to 0.4, so the running sums 0, 0.1, 0.2 and 0.4 give 0,
  // 0.25, 0.5 and 1. The length ratio is the actor's spine over that sum: 0.48 / 0.4 = 1.2.
  EXPECT_EQ(data->spine_chain.cumulative_ratios, (std::vector<double>{0.0, 0.25, 0.5, 1.0}));
  EXPECT_NEAR(data->spine_chain.total_length_ratio, 1.2, 1e-12);
  // With all offsets zero there is no length to divide by, so fixed ratios and a length ratio of 1
  // are expected in place of a division by zero.
  const auto flat = CalibrateSimple(ActorModel("a", "A", SpineRig(0, 0, 0)), 0.95, 0.48);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->spine_chain.cumulative_ratios, (std::vector<double>{0.0, 0.33, 0.66, 1.0}));
  EXPECT_EQ(flat->spine_chain.total_length_ratio, 1.0);
}

// Hips at 1/10.5 of the rest height ask for a scale of 10.5, which is refused after the data has
// been generated. A model without a skeleton is refused with a message of its own, so each count
// stays at 1.
TEST(StandingCalibratorTest, ImplausibleScaleIsRefusedAndLogged) {
  const auto skeleton = Rig();
  testing::LogCapture log;
  EXPECT_FALSE(
      CalibrateSimple(ActorModel("a", "A", skeleton), RestHipsHeight(*skeleton) / 10.5, 0.05));
  EXPECT_EQ(log.Count("warning|[StandingCalibrator] Generated retargeting data is invalid"), 1);
  EXPECT_FALSE(CalibrateSimple(ActorModel("a", "A", nullptr), 0.9, 0.5));
  EXPECT_EQ(log.Count("warning|[StandingCalibrator] ActorModel has no skeleton"), 1);
}

TEST(StandingCalibratorTest, NotReadyGivesNothingAndLogsNothing) {
  StandingPoseCollector collector{StandingPoseCollector::Options{}};
  // Twenty frames yield 13 samples, short of the 30 needed. The log capture starts after the
  // feeding, so it covers the Calibrate call alone: not being ready yet is an ordinary state and
  // is reported only by the empty result.
  for (int i = 0; i < 20; ++i) collector.AddFrame(SimpleStanding(0.9, 0.5), {});
  testing::LogCapture log;
  EXPECT_FALSE(StandingCalibrator::Calibrate(collector, ActorModel("a", "A", Rig()), nullptr));
  EXPECT_TRUE(log.Lines().empty());
}

// One call of CompareProfileBones: `standing` holds the measured lengths going in and `expected`
// the same array afterwards. `ratios` counts the bones that gave a profile/measured ratio, `used`
// those whose profile length was taken.
struct ProfileCase {
  std::string label;
  std::map<std::string, float> profile;
  std::array<double, kBonePairCount> standing;
  std::uint64_t ratios;
  std::uint64_t used;
  std::array<double, kBonePairCount> expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.label; }

class ProfileBoneTable_ : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileBoneTable_, ReplacesOnlyWhereTheProfileAgrees) {
  ActorProfile profile;
  profile.bone_lengths_m = GetParam().profile;
  std::array<double, kBonePairCount> lengths = GetParam().standing;
  // The lengths are changed in place, with 0.03 as the allowed deviation. Profile lengths are
  // floats, so a replaced value such as 0.30f differs from 0.30 by about 1e-8, which the 1e-6
  // tolerance below absorbs.
  const ProfileBoneComparison c = CompareProfileBones(profile, lengths, 0.03);
  EXPECT_EQ(c.ratio_count, GetParam().ratios);
  EXPECT_EQ(c.used_count, GetParam().used);
  for (std::size_t k = 0; k < kBonePairCount; ++k) {
    EXPECT_NEAR(lengths[k], GetParam().expected[k], 1e-6) << k;
  }
}

// Bones not named get 0.2 m rather than zero, because a zero length counts as unmeasured and would
// take the profile's value.
std::array<double, kBonePairCount> Lengths(
    std::initializer_list<std::pair<std::size_t, double>> set) {
  std::array<double, kBonePairCount> lengths{};
  lengths.fill(0.2);
  for (const auto& [k, v] : set) lengths[k] = v;
  return lengths;
}

// In the first case 0.31 / 0.30 = 1.033 misses 1 by more than 0.03, so nothing is used. In the
// second the upper arm's ratio is 1 and is used, while 0.25 / 0.26 = 0.962 is off by 0.038 and the
// forearm keeps 0.26. Thigh, shank and head give no ratio even at equal lengths. In the last, the
// spine measured as 0 has no ratio but still takes 0.5, since the clavicle's ratio of 1 shows that
// the profile fits: one ratio, two used.
INSTANTIATE_TEST_SUITE_P(Profiles,
                         ProfileBoneTable_,
                         ::testing::ValuesIn(std::vector<ProfileCase>{
                             {"SingleRatioOffByMoreThanTheTolerance",
                              {{"left_upper_arm", 0.31f}},
                              Lengths({{11, 0.30}}),
                              1,
                              0,
                              Lengths({{11, 0.30}})},
                             {"MedianAgreesOneBoneDoesNot",
                              {{"left_upper_arm", 0.30f}, {"left_fore_arm", 0.25f}},
                              Lengths({{11, 0.30}, {12, 0.26}}),
                              2,
                              1,
                              Lengths({{11, 0.30}, {12, 0.26}})},
                             {"ThighShankAndHeadNeverTakePart",
                              {{"left_thigh", 0.2f}, {"right_shank", 0.2f}, {"head", 0.2f}},
                              Lengths({}),
                              0,
                              0,
                              Lengths({})},
                             {"UnmeasuredBoneTakesTheProfileLength",
                              {{"spine", 0.5f}, {"left_clavicle", 0.2f}},
                              Lengths({{2, 0.0}}),
                              1,
                              2,
                              Lengths({{2, 0.5}})},
                         }),
                         testing::CaseLabel());

// The 9 m thigh would spoil the median if it counted. Since thighs take no part, the upper arm is
// the only ratio, 0.30 / 0.30 = 1, and both the returned counts and the log line read 1 of 1.
TEST(StandingCalibratorTest, ProfileComparisonIsLoggedAndHandedBack) {
  const auto skeleton = Rig();
  auto model = ActorModel("a", "A", skeleton);
  auto profile = std::make_shared<ActorProfile>();
  // The simple body's left upper arm is 0.30 m long.
  profile->bone_lengths_m = {{"left_upper_arm", 0.30f}, {"left_thigh", 9.0f}};
  model.profile = profile;
  testing::LogCapture log;
  ProfileBoneComparison comparison;
  ASSERT_TRUE(CalibrateSimple(model, 0.9, 0.5, &comparison));
  EXPECT_EQ(comparison.ratio_count, 1u);
  EXPECT_EQ(comparison.used_count, 1u);
  EXPECT_EQ(
      log.Count("info|[StandingCalibrator] profile bones used 1/1 (median profile/session 1)"), 1);
}

}  // namespace
}  // namespace quorvel
