/*
 * Pins the option values that the offline jobs hand to the keypoint fit, the actor solve and the
 * character solve, so that a changed default shows up as a failing case. Each row pairs a label
 * with a function that reads one field as a double and with the value expected there; a
 * parameterized test per options type builds the options and compares them. The two solves embed
 * the same fitter options, so FitterCases makes those rows once for both and each solve then adds
 * its own. Two plain tests cover how the task's choices change the fit options.
 */
#include "offline/OfflineSolveOptions.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

// One row per option value: the value the offline jobs must hand over, read from the options
// they build (booleans as 0 and 1).
template <typename Options>
struct OptionCase {
  // Labels have to differ within one suite, as GoogleTest requires unique names for the cases of
  // an instantiation.
  std::string label;
  // Returning double lets integer, boolean and floating-point fields share one row type and one
  // comparison.
  std::function<double(const Options&)> read;
  double expected;
};

template <typename Options>
void PrintTo(const OptionCase<Options>& c, std::ostream* os) {
  *os << c.label;
}

// A task with every chosen value away from its default.
OfflineJobOptions Task() {
  OfflineJobOptions task;
  task.actor = 3;
  task.refloor = true;
  task.height_m = 1.82;
  task.hands = false;
  return task;
}

using FitCase = OptionCase<KeypointFitOptions>;
class OfflineFitOptionsTest : public ::testing::TestWithParam<FitCase> {};

// Options are built anew for each row, so no row can affect another.
TEST_P(OfflineFitOptionsTest, HoldsTheOfflineValue) {
  EXPECT_DOUBLE_EQ(GetParam().read(OfflineFitOptions(Task())), GetParam().expected);
}

// Actor, Refloor, ActorHeight and FitHands repeat what Task() chose: 3, 1, 1.82 and 0. The
// streaming numbers are pinned even though streaming is off, so a change to them is noticed too.
// When an offline value is changed on purpose, its row here must change with it.
const FitCase kFitCases[] = {
    {"Actor", [](const KeypointFitOptions& o) { return o.actor; }, 3},
    {"Iterations", [](const KeypointFitOptions& o) { return o.fitter.iterations; }, 15},
    {"Tolerance", [](const KeypointFitOptions& o) { return o.fitter.tolerance; }, 1e-4},
    {"SigmaPx", [](const KeypointFitOptions& o) { return o.fitter.sigma_px; }, 2.0},
    {"MinScore", [](const KeypointFitOptions& o) { return o.fitter.min_score; }, 0.35},
    {"CauchyScale", [](const KeypointFitOptions& o) { return o.fitter.cauchy_scale; }, 3.0},
    {"AccCauchy", [](const KeypointFitOptions& o) { return o.fitter.acc_cauchy_scale; }, 0.0},
    {"SigmaBone", [](const KeypointFitOptions& o) { return o.fitter.sigma_bone_m; }, 0.01},
    {"SigmaFloor", [](const KeypointFitOptions& o) { return o.fitter.sigma_floor_m; }, 0.005},
    {"SigmaContactStep",
     [](const KeypointFitOptions& o) { return o.fitter.sigma_contact_step_m; },
     0.003},
    {"FitBoneLengths", [](const KeypointFitOptions& o) { return o.fitter.fit_bone_lengths; }, 1},
    {"WindowFrames", [](const KeypointFitOptions& o) { return o.fitter.window.frames; }, 1200},
    {"WindowOverlap", [](const KeypointFitOptions& o) { return o.fitter.window.overlap; }, 60},
    {"Threads", [](const KeypointFitOptions& o) { return o.fitter.threads; }, 4},
    {"StreamingOff", [](const KeypointFitOptions& o) { return o.fitter.streaming.enabled; }, 0},
    {"StreamingLag", [](const KeypointFitOptions& o) { return o.fitter.streaming.lag; }, 0},
    {"StreamingHistory",
     [](const KeypointFitOptions& o) { return o.fitter.streaming.history; },
     60},
    {"StreamingStride", [](const KeypointFitOptions& o) { return o.fitter.streaming.stride; }, 1},
    {"StreamingIterations",
     [](const KeypointFitOptions& o) { return o.fitter.streaming.iterations; },
     0},
    {"InitialLambda", [](const KeypointFitOptions& o) { return o.fitter.initial_lambda; }, 0.01},
    {"ContactHeight", [](const KeypointFitOptions& o) { return o.contacts.height_sigma_m; }, 0.015},
    {"ContactSpeed",
     [](const KeypointFitOptions& o) { return o.contacts.contact_speed_sigma_m_s; },
     0.12},
    {"FreeHeight",
     [](const KeypointFitOptions& o) { return o.contacts.free_height_scale_m; },
     0.08},
    {"FreeSpeed", [](const KeypointFitOptions& o) { return o.contacts.free_speed_scale_m_s; }, 0.6},
    {"StayProbability",
     [](const KeypointFitOptions& o) { return o.contacts.stay_probability; },
     0.95},
    {"SpeedWindow", [](const KeypointFitOptions& o) { return o.contacts.speed_window_s; }, 0.067},
    {"FloorSpeedLimit",
     [](const KeypointFitOptions& o) { return o.contacts.floor_speed_limit_m_s; },
     0.2},
    {"FloorIterations", [](const KeypointFitOptions& o) { return o.contacts.floor_iterations; }, 3},
    {"ContactRounds", [](const KeypointFitOptions& o) { return o.contact_rounds; }, 1},
    {"AccTorso", [](const KeypointFitOptions& o) { return o.acc_torso; }, 0.01},
    {"AccHead", [](const KeypointFitOptions& o) { return o.acc_head; }, 0.015},
    {"AccLimb", [](const KeypointFitOptions& o) { return o.acc_limb; }, 0.02},
    {"AccExtremity", [](const KeypointFitOptions& o) { return o.acc_extremity; }, 0.035},
    {"MaxReprojection",
     [](const KeypointFitOptions& o) { return o.max_reprojection_error_mrad; },
     38.0},
    {"MaxGap", [](const KeypointFitOptions& o) { return o.max_gap_frames; }, 15},
    {"Refloor", [](const KeypointFitOptions& o) { return o.world_correction; }, 1},
    {"HeelFloorHeight", [](const KeypointFitOptions& o) { return o.heel_floor_height_m; }, 0.02},
    {"ActorHeight", [](const KeypointFitOptions& o) { return o.actor_height_m; }, 1.82},
    {"FromActor", [](const KeypointFitOptions& o) { return o.from_actor; }, 0},
    {"BorderMargin", [](const KeypointFitOptions& o) { return o.border_margin_px; }, 12.0},
    {"FitHands", [](const KeypointFitOptions& o) { return o.fit_hands; }, 0},
    {"HandIterations", [](const KeypointFitOptions& o) { return o.hand_iterations; }, 40},
    {"HandSigmaBone", [](const KeypointFitOptions& o) { return o.hand_sigma_bone_m; }, 0.004},
    {"HandCauchy", [](const KeypointFitOptions& o) { return o.hand_cauchy_scale; }, 6.0},
    {"AccWrist", [](const KeypointFitOptions& o) { return o.acc_wrist; }, 0.02},
    {"AccFinger", [](const KeypointFitOptions& o) { return o.acc_finger; }, 0.03},
    {"AccTip", [](const KeypointFitOptions& o) { return o.acc_tip; }, 0.04},
    {"WristAnchor", [](const KeypointFitOptions& o) { return o.wrist_anchor_sigma_m; }, 0.1},
};

INSTANTIATE_TEST_SUITE_P(Values,
                         OfflineFitOptionsTest,
                         ::testing::ValuesIn(kFitCases),
                         testing::CaseLabel());

// The task still asks for 1.82 m, yet the height must arrive as 0 once re-levelling is off. The
// last check turns the hands on, the opposite of the FitHands row, which shows that the flag
// follows the task in both directions.
TEST(OfflineFitOptionsTaskTest, TheHeightCountsOnlyWithTheFloorReLevelled) {
  OfflineJobOptions task = Task();
  task.refloor = false;
  const KeypointFitOptions options = OfflineFitOptions(task);
  EXPECT_FALSE(options.world_correction);
  EXPECT_EQ(options.actor_height_m, 0.0);
  task.hands = true;
  EXPECT_TRUE(OfflineFitOptions(task).fit_hands);
}

TEST(OfflineFitOptionsTaskTest, AnActorBeyondTheFitsRangeIsRefused) {
  OfflineJobOptions task;
  // 2147483648 is one more than a signed 32-bit integer can hold, so a plain narrowing would turn
  // it negative. The shift is done on a 64-bit value because 1 << 31 in int would not give this
  // number.
  task.actor = std::uint64_t{1} << 31;
  EXPECT_EQ(testing::Thrown([&] { OfflineFitOptions(task); }),
            "actor index out of range: 2147483648");
}

// The fitter settings that the actor solve and the character solve share, read through `fit`.
template <typename Options>
std::vector<OptionCase<Options>> FitterCases(
    const std::function<const SkeletonFitter::Options&(const Options&)>& fit) {
  using F = SkeletonFitter::Options;
  // Wraps a reader of fitter options into a reader of the outer options. The inner lambda copies
  // fit and read because the rows outlive this call; references to them would dangle by the time
  // the tests run.
  const auto row = [&](std::string label, std::function<double(const F&)> read, double value) {
    return OptionCase<Options>{
        std::move(label), [fit, read](const Options& o) { return read(fit(o)); }, value};
  };
  // These rows are shared, so a value that should differ between the actor solve and the character
  // solve cannot stay in this list; it has to move to the lists in ActorCases and CharacterCases.
  std::vector<OptionCase<Options>> rows = {
      row(
          "InitIterations", [](const F& f) { return f.init_iterations; }, 12),
      row(
          "Iterations", [](const F& f) { return f.iterations; }, 20),
      row(
          "Tolerance", [](const F& f) { return f.tolerance; }, 1e-4),
      row(
          "SigmaKeypoint", [](const F& f) { return f.sigma_keypoint_m; }, 0.01),
      row(
          "CauchyScale", [](const F& f) { return f.cauchy_scale; }, 3.0),
      row(
          "SigmaLimit", [](const F& f) { return f.sigma_limit_deg; }, 2),
      row(
          "SigmaHingeSide", [](const F& f) { return f.sigma_hinge_side_deg; }, 5),
      row(
          "SigmaHyperextension", [](const F& f) { return f.sigma_hyperextension_deg; }, 2),
      row(
          "SigmaSpineChain", [](const F& f) { return f.sigma_spine_chain_deg; }, 3),
      row(
          "SigmaSpineRoll", [](const F& f) { return f.sigma_spine_roll_deg; }, 0),
      row(
          "SigmaAxisAcc", [](const F& f) { return f.sigma_axis_acc_deg; }, 0.25),
      row(
          "SigmaSpineExtension", [](const F& f) { return f.sigma_spine_extension_deg; }, 4),
      row(
          "PelvisFollowRatio", [](const F& f) { return f.pelvis_follow_ratio; }, 1),
      row(
          "SigmaPelvisFollow", [](const F& f) { return f.sigma_pelvis_follow_deg; }, 10),
      row(
          "SigmaNeckHead", [](const F& f) { return f.sigma_neck_head_deg; }, 15),
      row(
          "SigmaRotAcc", [](const F& f) { return f.sigma_rot_acc_deg; }, 2),
      row(
          "RotAccCauchy", [](const F& f) { return f.rot_acc_cauchy_scale; }, 2),
      row(
          "SigmaRootAcc", [](const F& f) { return f.sigma_root_acc_m; }, 0.01),
      row(
          "SigmaContactStep", [](const F& f) { return f.sigma_contact_step_m; }, 0.003),
      row(
          "OffsetMode", [](const F& f) { return f.offset_mode; }, 1),
      row(
          "SigmaOffset", [](const F& f) { return f.sigma_offset_m; }, 0.03),
      row(
          "FitSegmentScales", [](const F& f) { return f.fit_segment_scales; }, 1),
      row(
          "SigmaScale", [](const F& f) { return f.sigma_scale; }, 0.1),
      row(
          "SigmaReference", [](const F& f) { return f.sigma_reference_deg; }, 10),
      row(
          "SigmaReferenceLeg", [](const F& f) { return f.sigma_reference_leg_deg; }, 20),
      row(
          "SigmaFloor", [](const F& f) { return f.sigma_floor_m; }, 0.005),
      row(
          "InitialLambda", [](const F& f) { return f.initial_lambda; }, 0.001),
      row(
          "WindowFrames", [](const F& f) { return f.window.frames; }, 1200),
      row(
          "WindowOverlap", [](const F& f) { return f.window.overlap; }, 60),
      row(
          "Threads", [](const F& f) { return f.threads; }, 4),
      row(
          "StreamingOff", [](const F& f) { return f.streaming.enabled; }, 0),
      row(
          "StreamingLag", [](const F& f) { return f.streaming.lag; }, 0),
      row(
          "StreamingHistory", [](const F& f) { return f.streaming.history; }, 60),
      row(
          "StreamingStride", [](const F& f) { return f.streaming.stride; }, 1),
      row(
          "StreamingIterations", [](const F& f) { return f.streaming.iterations; }, 0),
      row(
          "MinKeypoints", [](const F& f) { return f.min_keypoints; }, 8),
  };
  // One factor per keypoint, in index order: KeypointFactor17 expects 12, and the last six, 20 to
  // 25, expect 1.5.
  const double factors[] = {2, 2, 2, 2, 2,  1, 1, 1,   1,   1,   1,   2,   2,
                            1, 1, 1, 1, 12, 1, 1, 1.5, 1.5, 1.5, 1.5, 1.5, 1.5};
  // The bound must equal the length of the table above. The index is captured by value, since the
  // loop variable is gone when the row is read.
  for (std::size_t k = 0; k < 26; ++k) {
    rows.push_back(row(
        "KeypointFactor" + std::to_string(k),
        [k](const F& f) { return f.keypoint_sigma_scale[k]; },
        factors[k]));
  }
  // Three tables laid end to end: 7 rest sigmas, 5 twist sigmas and 10 maximum angles, 22 values
  // in all.
  const double angles[] = {30, 30, 60, 15, 120, 45,  20,  5,   30,  45, 20,
                           10, 45, 50, 70, 35,  170, 160, 140, 165, 70, 50};
  for (std::size_t a = 0; a < 22; ++a) {
    rows.push_back(row(
        "Angle" + std::to_string(a),
        [a](const F& f) {
          // Turns the running index back into a table and a position in it: 9 reads
          // sigma_twist_deg[2] and expects 45, while 16 reads max_angle_deg[4] and expects 170. If
          // one table grows, these limits, the loop bound and the expected values have to move
          // together.
          if (a < 7) return f.sigma_rest_deg[a];
          if (a < 12) return f.sigma_twist_deg[a - 7];
          return f.max_angle_deg[a - 12];
        },
        angles[a]));
  }
  return rows;
}

// The 15 default attachment offsets, in the order shoulder, hip, pelvis, neck, knee.
double OffsetComponent(const RigFrameOffsets& o, std::size_t i) {
  const Eigen::Vector3d* parts[] = {&o.shoulder, &o.hip, &o.pelvis, &o.neck, &o.knee};
  return (*parts[i / 3])[static_cast<Eigen::Index>(i % 3)];
}

// Read in groups of three, x, y and z for each vector in the order used by OffsetComponent. Both
// solves are checked against this one table.
const double kOffsets[] = {
    0, 0.03, 0.015, 0, -0.04, 0.025, 0, -0.04, 0, 0.02, -0.03, 0, 0.02, 0, 0};

using ActorCase = OptionCase<ActorSolveOptions>;
// The actor solve options take no task, so every value checked here is fixed.
class OfflineActorSolveOptionsTest : public ::testing::TestWithParam<ActorCase> {};

TEST_P(OfflineActorSolveOptionsTest, HoldsTheOfflineValue) {
  EXPECT_DOUBLE_EQ(GetParam().read(OfflineActorSolveOptions()), GetParam().expected);
}

// A function rather than a plain array, because the labels and captured indexes of many rows come
// from loops.
std::vector<ActorCase> ActorCases() {
  // The return type has to be spelled out. With plain deduction the lambda would return a copy of
  // the fitter options, and the reference handed on by the std::function would point to a
  // temporary that is already gone.
  std::vector<ActorCase> rows = FitterCases<ActorSolveOptions>(
      [](const ActorSolveOptions& o) -> const auto& { return o.fit; });
  rows.push_back({"Contacts", [](const ActorSolveOptions& o) { return o.contacts; }, 1});
  // Rows are named Offset0 to Offset14; each captures its own index, so a failing label leads
  // straight to the vector and component through i / 3 and i % 3.
  for (std::size_t i = 0; i < 15; ++i) {
    rows.push_back({"Offset" + std::to_string(i),
                    [i](const ActorSolveOptions& o) { return OffsetComponent(o.offsets, i); },
                    kOffsets[i]});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Values,
                         OfflineActorSolveOptionsTest,
                         ::testing::ValuesIn(ActorCases()),
                         testing::CaseLabel());

using CharacterCase = OptionCase<CharacterSolveOptions>;
// Like the actor solve, the character solve options are built without a task.
class OfflineCharacterSolveOptionsTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(OfflineCharacterSolveOptionsTest, HoldsTheOfflineValue) {
  EXPECT_DOUBLE_EQ(GetParam().read(OfflineCharacterSolveOptions()), GetParam().expected);
}

std::vector<CharacterCase> CharacterCases() {
  using C = CharacterSolveOptions;
  // The reader again returns by reference, for the same reason as in ActorCases.
  std::vector<CharacterCase> rows = FitterCases<C>([](const C& o) -> const auto& { return o.fit; });
  // Settings found only in the character solve. The Refit and Prepass prefixes keep these labels
  // apart from the fitter rows named Iterations and Tolerance, while ContactRetarget reads the
  // field called refit. As with streaming, the prepass numbers are pinned although the prepass is
  // off. NoStandingFrames reads the size of a list, so 0 means that the options arrive with no
  // standing frames.
  const std::vector<CharacterCase> own = {
      {"UseContacts", [](const C& o) { return o.use_contacts; }, 1},
      {"ContactRetarget", [](const C& o) { return o.refit; }, 1},
      {"ContactSigma", [](const C& o) { return o.contact_sigma_m; }, 0.03},
      {"RootSigma", [](const C& o) { return o.root_sigma_m; }, 0.05},
      {"PinDrift", [](const C& o) { return o.pin_drift_m; }, 0.02},
      {"RefitIterations", [](const C& o) { return o.refit_iterations; }, 15},
      {"PrepassOff", [](const C& o) { return o.refit_prepass.enabled; }, 0},
      {"PrepassLag", [](const C& o) { return o.refit_prepass.lag; }, 0},
      {"PrepassHistory", [](const C& o) { return o.refit_prepass.history; }, 60},
      {"PrepassStride", [](const C& o) { return o.refit_prepass.stride; }, 1},
      {"PrepassIterations", [](const C& o) { return o.refit_prepass.iterations; }, 0},
      {"RefitTolerance", [](const C& o) { return o.refit_tolerance; }, 1e-4},
      {"Hands", [](const C& o) { return o.hands; }, 1},
      {"RotationCutoff", [](const C& o) { return o.rotation_cutoff_hz; }, 6.0},
      {"NoStandingFrames", [](const C& o) { return o.standing_frames.size(); }, 0},
      {"PostureCorrection", [](const C& o) { return o.posture_correction; }, 1},
      {"JointLimits", [](const C& o) { return o.joint_limits.enabled; }, 1},
      {"JointLimitScale", [](const C& o) { return o.joint_limits.limit_scale; }, 1.0},
  };
  rows.insert(rows.end(), own.begin(), own.end());
  // Here the offsets live in frame_offsets, not in offsets as in the actor solve, but they must
  // hold the same 15 numbers. A change to one solve's defaults alone therefore fails in that
  // solve's suite only.
  for (std::size_t i = 0; i < 15; ++i) {
    rows.push_back({"Offset" + std::to_string(i),
                    [i](const C& o) { return OffsetComponent(o.frame_offsets, i); },
                    kOffsets[i]});
  }
  return rows;
}

// ValuesIn copies the rows, so the vector returned by CharacterCases may be a temporary.
INSTANTIATE_TEST_SUITE_P(Values,
                         OfflineCharacterSolveOptionsTest,
                         ::testing::ValuesIn(CharacterCases()),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
