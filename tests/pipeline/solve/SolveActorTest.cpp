// The actor solve on takes of known truth: an actor with other proportions than the rig it is
// solved from, posed with the studio's motions and the recorded CMU clip, its keypoints noisy
// and with gaps; the body shape, the solved motion, the frame rate, the options, the rig
// variants and cancellation.
#include "core/OfflineCancelled.h"
#include "pipeline/solve/FitBodyShape.h"
#include "pipeline/solve/RefitWithContacts.h"
#include "pipeline/solve/SolveActor.h"
#include "skeleton/FindJoint.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "skeleton/SkeletonPose.h"
#include "support/ActorTakes.h"
#include "support/CaseLabel.h"
#include "support/FbxTestSupport.h"
#include "support/SyntheticRig.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::ActorTake;
using testing::MakeActorTake;
using testing::MeanKeypointDistanceM;
using testing::Motion;
using testing::SkeletonFitScene;
using testing::SyntheticRig;
using testing::Thrown;

constexpr std::size_t kFrames = 90;

// Taller than the base rig, with shorter arms and longer legs.
const SkeletonFitScene& Actor() {
  // One scene for the whole run, so tests can point at it. Its proportions differ from the default
  // SyntheticRig that most tests solve from, so the solve has to find the body shape as well as
  // the motion.
  static const SkeletonFitScene scene(SyntheticRig().Proportions(1.08, 0.93, 1.06).Build());
  return scene;
}

// Shared by the tests so that they solve with the same fit window; the cancellation and progress
// tests ask for more threads.
ActorSolveOptions TestOptions(std::uint64_t threads = 2) {
  ActorSolveOptions options;
  options.fit.window = {40, 10};
  options.fit.threads = threads;
  return options;
}

// Distance in metres between two keypoints of a skeleton in its rest pose. The slots come from
// RigBodyFrame with default offsets, so actor and base rig are measured at the same body points
// and the ratio of two such distances is a true proportion.
double RigKeypointDistance(const Skeleton& skeleton, std::size_t a, std::size_t b) {
  const SlotTable slots = RigBodyFrame(skeleton, {});
  SkeletonPose rest(skeleton);
  const auto at = [&](std::size_t k) {
    return AttachmentPosition(slots[k],
                              rest.GlobalPosition(slots[k].anchor_joint),
                              rest.GlobalRotation(slots[k].frame_joint));
  };
  return (at(a) - at(b)).norm();
}

struct TruthCase {
  std::string label;
  // Not read when cmu is set; the CmuClip row fills it with kRest only to reach the later fields.
  Motion motion;
  bool cmu = false;
  // Groups whose measured ratio may miss the truth by more than 3%, with their bound. The
  // shoulder keypoint sits 3 cm above the arm joint in the clavicle's axes, so with the arms
  // hanging the shoulder-to-elbow distance is about 4.5 cm longer than in the rig's T-pose,
  // where the rig distance is taken; the CMU actor's hip keypoints likewise move against its
  // knees as its thighs swing.
  std::map<std::string, double> loose_ratios;
  // The CMU actor's heels and head top sit differently on its feet and head than on the base
  // rig's, which the group scales cannot change: on its own rig the fit is within 8 mm.
  double keypoint_bound_m = 0.015;
};

void PrintTo(const TruthCase& c, std::ostream* os) { *os << c.label; }

class SolveActorKnownTruth : public ::testing::TestWithParam<TruthCase> {};

// Solves a disturbed take from the unscaled base rig, then checks two things apart: the measured
// proportions in the shape report, and the keypoints of the solved motion against the take's
// truth. A good motion could otherwise hide a wrong shape, or the other way round.
TEST_P(SolveActorKnownTruth, RecoversShapeAndMotion) {
  const TruthCase& c = GetParam();
  // Must outlive actor, which points into its scene when the clip is used.
  testing::CmuScene cmu;
  const SkeletonFitScene* actor = &Actor();
  std::vector<State> motion;
  if (c.cmu) {
    cmu = testing::LoadCmuClip(kFrames);
    actor = cmu.scene.get();
    motion = cmu.motion;
  } else {
    motion = actor->MakeMotion(c.motion, kFrames);
  }
  // The take keeps the undisturbed keypoints in truth beside those handed to the solve, so the
  // error below is measured against the real motion and not against the noise.
  const ActorTake take = MakeActorTake(*actor, motion, 0.01, 0.1, 7);
  const Skeleton base = SyntheticRig().Build();
  const ActorSolveResult result =
      SolveActor(base, take.keypoints, TestOptions(), std::nullopt, nullptr);

  // Every group's ratio against the actor's true proportion, from the two rigs' rest
  // keypoints (left side, as the fit measures the rig).
  const struct {
    // Key of the group in the shape report, followed by the two keypoint slots that span it; the
    // shin, for instance, runs from the left knee, 13, to the left ankle, 15.
    const char* key;
    std::size_t a, b;
  } groups[] = {{"thigh", 11, 13},
                {"shin", 13, 15},
                {"upper_arm", 5, 7},
                {"forearm", 7, 9},
                {"hip_width", 11, 12},
                {"shoulder_width", 5, 6},
                {"torso", 19, 18},
                {"head", 18, 17},
                {"foot", 15, 20}};
  for (const auto& group : groups) {
    // The result is const, and reading a missing key from a const json object is undefined
    // behaviour, so the key is asserted before it is read.
    ASSERT_TRUE(result.shape_report.contains(group.key)) << group.key;
    // How many times longer the group is on the actor than on the base rig. With a truth of 1.06
    // and a reported 1.08, got / truth is about 1.019, which passes the 3% bound.
    const double truth = RigKeypointDistance(actor->skeleton(), group.a, group.b) /
                         RigKeypointDistance(base, group.a, group.b);
    const double got = result.shape_report[group.key].get<double>();
    RecordProperty(std::string("ratio_error_pct_") + group.key,
                   std::to_string(100.0 * std::abs(got / truth - 1.0)));
    // Groups not listed in the case keep the 3% bound; the walk, for example, widens only the
    // upper arm, to 16%.
    const auto loose = c.loose_ratios.find(group.key);
    EXPECT_NEAR(got / truth, 1.0, loose == c.loose_ratios.end() ? 0.03 : loose->second)
        << group.key;
  }

  const ActorPerformance& performance = result.performance;
  ASSERT_EQ(performance.FrameCount(), kFrames);
  EXPECT_EQ(performance.rot.size(), kFrames);
  // Gaps in single keypoints do not make a frame unobserved; every frame of these takes still
  // counts as seen.
  EXPECT_EQ(performance.observed, std::vector<bool>(kFrames, true));
  // The signature is that of the rig the solve started from, not of the scaled skeleton in the
  // performance. RetargetToRig compares it with its target to decide whether the numbers can be
  // copied.
  EXPECT_EQ(performance.base_rig_signature, RigSignature(base));
  EXPECT_EQ(performance.ts_ms, take.keypoints.ts_ms);
  const double error_m = MeanKeypointDistanceM(PerformanceKeypoints(performance), take.truth);
  RecordProperty("keypoint_mean_mm", std::to_string(1000.0 * error_m));
  EXPECT_LT(error_m, c.keypoint_bound_m);
}

INSTANTIATE_TEST_SUITE_P(
    Motions,
    SolveActorKnownTruth,
    ::testing::Values(
        TruthCase{"Rest", Motion::kRest, false, {}},
        TruthCase{"Walk", Motion::kWalk, false, {{"upper_arm", 0.16}}},
        TruthCase{"Squat", Motion::kSquat, false, {{"upper_arm", 0.06}}},
        TruthCase{"ArmRaise", Motion::kArmRaise, false, {}},
        TruthCase{"CmuClip", Motion::kRest, true, {{"upper_arm", 0.2}, {"thigh", 0.05}}, 0.02}),
    testing::CaseLabel());

// --- Frame rate ---

struct RateCase {
  std::string label;
  std::size_t frames;
  // Gives the time stamp in milliseconds for a frame index and replaces the stamps of the
  // generated take.
  std::function<std::int64_t(std::size_t)> stamp;
  // The rate written in the take, which counts only when the stamps give none.
  double stored_fps;
  double expected_fps;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

// At 60 frames per second the rounded stamps run 0, 17, 33, 50, and a single step of 17 ms would
// give 58.8. Frame 60 falls on exactly 1000 ms, so 60 steps over the whole span give exactly 60.
// One frame or equal stamps span no time, so the stored 25 is expected.
const RateCase kRateCases[] = {
    {"SixtyFramesPerSecondStamps",
     61,
     [](std::size_t f) { return std::llround(static_cast<double>(f) * 1000.0 / 60.0); },
     30.0,
     60.0},
    {"OneFrame", 1, [](std::size_t) { return std::int64_t{500}; }, 25.0, 25.0},
    {"EqualStamps", 8, [](std::size_t) { return std::int64_t{500}; }, 25.0, 25.0},
};

class SolveActorFrameRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SolveActorFrameRate, ScalesTheTemporalSigmas) {
  const RateCase& c = GetParam();
  const SkeletonFitScene& actor = Actor();
  ActorTake take = MakeActorTake(actor, actor.MakeMotion(Motion::kRest, c.frames), 0.0, 0.0, 1);
  take.keypoints.fps = c.stored_fps;
  for (std::size_t f = 0; f < c.frames; ++f) take.keypoints.ts_ms[f] = c.stamp(f);

  const ActorSolveOptions options = TestOptions();
  const SkeletonFitter::Options fit = ActorFitterOptions(options, take.keypoints, false);
  // The sigmas in the options hold for 30 frames per second. Accelerations are second differences
  // between frames and scale with the square of the frame time, a contact step with the frame time
  // itself. At 60 frames per second s is 0.5, so the former shrink to a quarter and the latter to
  // a half; at 25, s is 1.2 and the factors are 1.44 and 1.2.
  const double s = 30.0 / c.expected_fps;
  EXPECT_DOUBLE_EQ(fit.sigma_axis_acc_deg, options.fit.sigma_axis_acc_deg * s * s);
  EXPECT_DOUBLE_EQ(fit.sigma_rot_acc_deg, options.fit.sigma_rot_acc_deg * s * s);
  EXPECT_DOUBLE_EQ(fit.sigma_root_acc_m, options.fit.sigma_root_acc_m * s * s);
  EXPECT_DOUBLE_EQ(fit.sigma_contact_step_m, options.fit.sigma_contact_step_m * s);
  // With no fixed body shape, the false passed above, the offset mode is taken over from the
  // options unchanged.
  EXPECT_EQ(fit.offset_mode, options.fit.offset_mode);

  // Runs the full solve as well, because a take of one frame has no neighbours for the temporal
  // terms and must still return its single frame.
  const ActorSolveResult result =
      SolveActor(SyntheticRig().Build(), take.keypoints, options, std::nullopt, nullptr);
  EXPECT_DOUBLE_EQ(result.performance.fps, c.expected_fps);
  EXPECT_EQ(result.performance.FrameCount(), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SolveActorFrameRate,
                         ::testing::ValuesIn(kRateCases),
                         testing::CaseLabel());

// --- Inputs and options ---

ActorTake ShortWalk(std::size_t frames = 30) {
  // The default of 30 frames has to stay above 11, since a test below edits frames 10 and 11.
  const SkeletonFitScene& actor = Actor();
  return MakeActorTake(actor, actor.MakeMotion(Motion::kWalk, frames), 0.005, 0.0, 3);
}

TEST(SolveActor, ContactsOffHandsTheFitterNoSeries) {
  const ActorTake take = ShortWalk();
  // Without contact data in the take, the empty series expected at the end would prove nothing
  // about the option.
  ASSERT_FALSE(take.keypoints.contact_sites.empty());
  const Skeleton base = SyntheticRig().Build();
  ActorSolveOptions options = TestOptions();
  EXPECT_FALSE(ActorFitProblem(base, take.keypoints, options, std::nullopt).contacts.empty());
  options.contacts = false;
  EXPECT_TRUE(ActorFitProblem(base, take.keypoints, options, std::nullopt).contacts.empty());
}

TEST(SolveActor, AllInvalidFrameStillYieldsAFrame) {
  ActorTake take = ShortWalk();
  // Frame 10 keeps its 26 entries but none is valid, while frame 11 loses its entries after the
  // fifth. These are two different ways for a keypoint to be absent.
  for (Keypoint3D& k : take.keypoints.body[10]) k.valid = false;
  take.keypoints.body[11].resize(5);  // a short frame: the missing slots are no targets
  const Skeleton base = SyntheticRig().Build();
  const SkeletonFitter::Problem problem =
      ActorFitProblem(base, take.keypoints, TestOptions(), std::nullopt);
  ASSERT_EQ(problem.keypoints.size(), take.keypoints.body.size());
  for (const Keypoint3D& k : problem.keypoints[10]) EXPECT_FALSE(k.valid);
  // The problem pads the short frame to full length with invalid keypoints, so slots 5 and up can
  // be read but pull on nothing, while the five that were present stay in use.
  for (std::size_t k = 5; k < kBodyKeypointCount; ++k) {
    EXPECT_FALSE(problem.keypoints[11][k].valid) << k;
  }
  EXPECT_TRUE(problem.keypoints[11][0].valid);

  const ActorSolveResult result =
      SolveActor(base, take.keypoints, TestOptions(), std::nullopt, nullptr);
  // An empty frame is neither dropped nor reported as an error: the motion keeps its length, so
  // frame numbers still match the take. It is only marked as not observed, and its neighbour at 9
  // is not affected.
  ASSERT_EQ(result.performance.FrameCount(), take.keypoints.body.size());
  EXPECT_FALSE(result.performance.observed[10]);
  EXPECT_TRUE(result.performance.observed[9]);
}

TEST(SolveActor, FixedBodyShapeKeepsSkeletonAndOffsets) {
  const ActorTake take = ShortWalk();
  const Skeleton base = SyntheticRig().Build();
  BodyShape shape;
  // Scales of 1.0, one per joint as the solve demands, should give back the base skeleton exactly,
  // which the comparison of the rest matrices relies on.
  shape.joint_scales.assign(base.JointCount(), 1.0);
  const SlotTable rig_slots = RigBodyFrame(base, {});
  for (std::size_t k = 0; k < kKeypointAttachmentCount; ++k) shape.offsets[k] = rig_slots[k].offset;
  // Moves one slot 1 cm away from the rig's own offset. With all offsets equal to the rig's, a
  // solve that ignored the given shape would pass as well.
  shape.offsets[5] += Eigen::Vector3d(0.0, 0.0, 0.01);

  const SkeletonFitter::Options fit = ActorFitterOptions(TestOptions(), take.keypoints, true);
  // A fixed shape switches off both ways in which the fit could change the body: the keypoint
  // offsets and the segment scales.
  EXPECT_EQ(fit.offset_mode, 0);
  EXPECT_FALSE(fit.fit_segment_scales);
  const SkeletonFitter::Problem problem =
      ActorFitProblem(base, take.keypoints, TestOptions(), shape);
  // The offset comes from the given shape but the joint it hangs from still comes from the rig.
  EXPECT_EQ(problem.slots[5].offset, shape.offsets[5]);
  EXPECT_EQ(problem.slots[5].anchor_joint, rig_slots[5].anchor_joint);

  const ActorSolveResult result = SolveActor(base, take.keypoints, TestOptions(), shape, nullptr);
  // Nothing was measured, so the report holds only a note of where the shape came from, and the
  // same object appears in the performance's info.
  EXPECT_EQ(result.shape_report, nlohmann::json({{"shape_from", "fixed"}}));
  EXPECT_EQ(result.performance.info["bone_scale"], result.shape_report);
  for (std::size_t j = 0; j < base.JointCount(); ++j) {
    EXPECT_EQ(result.performance.skeleton.JointAt(j).rest, base.JointAt(j).rest) << j;
    EXPECT_DOUBLE_EQ(result.joint_scales[j], 1.0) << j;
  }
  for (std::size_t k = 0; k < kKeypointAttachmentCount; ++k) {
    EXPECT_EQ(result.performance.keypoints[k].offset, shape.offsets[k]) << k;
  }
}

TEST(SolveActor, InfoHoldsItsThreeKeysWithoutMeasurements) {
  ActorTake take = ShortWalk();
  // Both lists are emptied together because the solve refuses lists of different counts.
  take.keypoints.bone_pairs.clear();
  take.keypoints.bone_lengths.clear();
  const ActorSolveResult result =
      SolveActor(SyntheticRig().Build(), take.keypoints, TestOptions(), std::nullopt, nullptr);
  const nlohmann::json& info = result.performance.info;
  ASSERT_EQ(info.size(), 3u) << info.dump();
  // Without bone lengths there are no measured ratios, so this report is empty. The fitted scales
  // come from the fit itself and have to be present all the same.
  EXPECT_EQ(info["bone_scale"], nlohmann::json::object());
  EXPECT_EQ(info["bone_scale_fitted"], result.fitted_scale_report);
  EXPECT_FALSE(info["bone_scale_fitted"].empty());
  EXPECT_TRUE(info["fit_seconds"].is_number());
  EXPECT_GT(info["fit_seconds"].get<double>(), 0.0);
  EXPECT_FALSE(result.cost_history.empty());
}

struct BadInputCase {
  std::string label;
  // Damages an otherwise valid input in one way, working on the keypoints or the body shape. The
  // joint count is passed so that a shape can be made exactly one scale too short.
  std::function<void(Keypoints3D&, std::optional<BodyShape>&, std::size_t joints)> spoil;
  std::string error;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.label; }

const BadInputCase kBadInputCases[] = {
    {"ShortBodyShapeScales",
     [](Keypoints3D&, std::optional<BodyShape>& shape, std::size_t joints) {
       // Creates the shape first, since the optional arrives empty and the scales can only be
       // assigned on an existing value.
       shape = BodyShape{};
       shape->joint_scales.assign(joints - 1, 1.0);
     },
     "body shape joint_scales holds 64 values for a skeleton of 65 joints"},
    {"BoneListsOfDifferentCounts",
     [](Keypoints3D& keypoints, std::optional<BodyShape>&, std::size_t) {
       keypoints.bone_lengths.pop_back();
     },
     "bone_pairs and bone_lengths differ in count: 27 and 26"},
    {"BonePairOutsideTheBody",
     [](Keypoints3D& keypoints, std::optional<BodyShape>&, std::size_t) {
       // The body has 26 slots, 0 to 25, so 40 is outside. The message names the entry by its
       // index in the list, here 3.
       keypoints.bone_pairs[3].second = 40;
     },
     "bone_pairs entry 3 names slot 40 outside 0..25"},
};

class SolveActorBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(SolveActorBadInput, IsRefusedBeforeAnyWork) {
  const BadInputCase& c = GetParam();
  ActorTake take = ShortWalk(5);
  const Skeleton base = SyntheticRig().Build();
  std::optional<BodyShape> shape;
  c.spoil(take.keypoints, shape, base.JointCount());
  bool reported = false;
  // Notes that it was called and, as the assignment yields true, lets the solve go on. A check
  // made only after the work had begun would therefore show in the flag.
  const SolveProgress progress = [&](std::string_view, double) { return reported = true; };
  // This call checks the exception type and the next one its text, so a failure tells which of the
  // two is wrong.
  EXPECT_THROW(SolveActor(base, take.keypoints, TestOptions(), shape, progress),
               std::invalid_argument);
  EXPECT_EQ(Thrown([&] { SolveActor(base, take.keypoints, TestOptions(), shape, progress); }),
            c.error);
  EXPECT_FALSE(reported);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SolveActorBadInput,
                         ::testing::ValuesIn(kBadInputCases),
                         testing::CaseLabel());

// --- Rig variants ---

struct RigCase {
  std::string label;
  std::function<Skeleton()> rig;
  std::string error;  // empty: the walk solves
};

void PrintTo(const RigCase& c, std::ostream* os) { *os << c.label; }

// Copies the skeleton out of the loaded rig, which is a temporary and gone once this returns.
Skeleton LoadedHumanoid(const char* file) {
  return *LoadCharacterRig(fbx::testing::FixturePath(file)).skeleton;
}

// Two rows are expected to fail, each with its exact message. A rig with an armature above the
// Hips is refused here as a base for solving, although RetargetToRig accepts one as its target.
const RigCase kRigCases[] = {
    {"DefaultPrefix", [] { return SyntheticRig().Build(); }, ""},
    {"NoPrefix", [] { return SyntheticRig().Prefix("").Build(); }, ""},
    {"OtherPrefix", [] { return SyntheticRig().Prefix("rig_").Build(); }, ""},
    {"BonesAlongX", [] { return SyntheticRig().BonesAlongX().Build(); }, ""},
    {"WithoutEndJoints",
     [] { return SyntheticRig().WithoutEndJoints().Build(); },
     "joint not found: mixamorig:LeftToe_End"},
    {"ArmatureRoot",
     [] { return SyntheticRig().ArmatureRoot().Build(); },
     "SkeletonFitter: Hips must be the root joint"},
    {"BlenderHumanoidZUp", [] { return LoadedHumanoid("humanoid_zup_m.fbx"); }, ""},
    {"BlenderHumanoidYUpCentimetres", [] { return LoadedHumanoid("humanoid_yup_cm.fbx"); }, ""},
};

class SolveActorRigs : public ::testing::TestWithParam<RigCase> {};

// Solves the walk on the default rig once and keeps the error, so the rig cases run in one process
// share a single reference solve. It uses the same take length as SolveAWalk, or the two errors
// could not be compared.
double WalkErrorOnDefaultRig() {
  static const double error = [] {
    const ActorTake take = ShortWalk(60);
    const ActorSolveResult result =
        SolveActor(SyntheticRig().Build(), take.keypoints, TestOptions(), std::nullopt, nullptr);
    return MeanKeypointDistanceM(PerformanceKeypoints(result.performance), take.truth);
  }();
  return error;
}

TEST_P(SolveActorRigs, SolveAWalk) {
  const RigCase& c = GetParam();
  const Skeleton rig = c.rig();
  const ActorTake take = ShortWalk(60);
  // A case with an error text ends here; there is no result to look at.
  if (!c.error.empty()) {
    EXPECT_EQ(
        Thrown([&] { SolveActor(rig, take.keypoints, TestOptions(), std::nullopt, nullptr); }),
        c.error);
    return;
  }
  const ActorSolveResult result =
      SolveActor(rig, take.keypoints, TestOptions(), std::nullopt, nullptr);
  EXPECT_EQ(result.performance.base_rig_signature, RigSignature(rig));
  ASSERT_EQ(result.performance.FrameCount(), take.keypoints.body.size());
  // Solving may scale the skeleton but neither adds nor removes joints, so joint indices of the
  // input rig stay valid for the result.
  ASSERT_EQ(result.performance.skeleton.JointCount(), rig.JointCount());
  const double error_m =
      MeanKeypointDistanceM(PerformanceKeypoints(result.performance), take.truth);
  RecordProperty("keypoint_mean_mm", std::to_string(1000.0 * error_m));
  EXPECT_LT(error_m, 0.015);
  // Ties the variant to the default rig more tightly than the 15 mm limit: if the default gives 6
  // mm, the variant must lie between 4 and 8. Joint names, bone axes or units that cost accuracy
  // show up here even when the limit holds.
  EXPECT_NEAR(error_m, WalkErrorOnDefaultRig(), 0.002);
}

INSTANTIATE_TEST_SUITE_P(Rigs,
                         SolveActorRigs,
                         ::testing::ValuesIn(kRigCases),
                         testing::CaseLabel());

// --- Cancellation ---

TEST(SolveActor, FalseAnswerCancelsWithoutResult) {
  const ActorTake take = ShortWalk(120);
  // Atomic because the solve runs with four threads and the callback may be entered from more than
  // one of them.
  std::atomic<int> calls{0};
  const SolveProgress progress = [&](std::string_view stage, double) {
    EXPECT_EQ(stage, "solve");
    ++calls;
    // False asks the solve to stop, and the exception is how the caller learns of it.
    return false;
  };
  // Starts empty and is assigned only if SolveActor returns, so an empty value afterwards shows
  // that no partial result came out.
  std::optional<ActorSolveResult> result;
  EXPECT_THROW(result = SolveActor(
                   SyntheticRig().Build(), take.keypoints, TestOptions(4), std::nullopt, progress),
               OfflineCancelled);
  EXPECT_FALSE(result.has_value());
  // At least one call and not exactly one: other threads may report before they notice the
  // cancellation.
  EXPECT_GE(calls.load(), 1);
}

TEST(SolveActor, ProgressReportsTheSolveStage) {
  const ActorTake take = ShortWalk(60);
  std::atomic<int> calls{0};
  // The callback only records what it sees and the checks run after the solve, so a single bad
  // report among many still fails the test.
  std::atomic<bool> other_stage{false};
  std::atomic<bool> outside{false};
  const SolveProgress progress = [&](std::string_view stage, double fraction) {
    if (stage != "solve") other_stage = true;
    // Both ends of the range are allowed. The order of the fractions is not checked.
    if (fraction < 0.0 || fraction > 1.0) outside = true;
    ++calls;
    return true;
  };
  SolveActor(SyntheticRig().Build(), take.keypoints, TestOptions(4), std::nullopt, progress);
  // Comes first because the two flags would also stay false if the callback had never been called.
  EXPECT_GT(calls.load(), 0);
  EXPECT_FALSE(other_stage.load());
  EXPECT_FALSE(outside.load());
}

}  // namespace
}  // namespace quorvel
