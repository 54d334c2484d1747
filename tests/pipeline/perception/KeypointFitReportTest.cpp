/*
 * Checks the JSON report made from the fit's options and measurements, along with small helpers
 * beside it: the acceleration scale, the pass count, the progress adapter and the options for the
 * hand fitter. No fit is run; Measures supplies a fixed set of made-up results, and a test changes
 * the one field it is about before building the report. Expected values that no test sets come
 * from the defaults of the options.
 */
#include "core/OfflineCancelled.h"
#include "pipeline/perception/FitPassProgress.h"
#include "pipeline/perception/HandFitJob.h"
#include "pipeline/perception/KeypointFitOptions.h"
#include "support/CaseLabel.h"
#include "support/Thrown.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvel {
namespace {

using nlohmann::json;

// The cache source names a take but has no "input" entry, and the hand fields keep their defaults,
// so this stands for a run that fitted the body alone.
KeypointFitMeasures Measures() {
  KeypointFitMeasures measures;
  measures.cache_metadata = {{"source", {{"take", "T004"}}}};
  measures.cache_folder = "take/keypoints2d";
  measures.fps = 30.0;
  measures.border_dropped = 17;
  measures.world_correction.floor_tilt_deg = 1.5;
  measures.world_correction.floor_shift_m = -0.3;
  measures.world_correction.floor_samples = 120;
  measures.world_correction.scale = 1.02;
  measures.world_correction.standing_head_height_m = 1.7;
  measures.cost_per_round = {{10.0, 5.0}, {6.0, 4.5}};
  measures.seconds = 2.5;
  return measures;
}

TEST(KeypointFitReportTest, RecordsTheOptionsAndWhatWasMeasured) {
  KeypointFitOptions options;
  options.actor = 2;
  // A negative value falls back to the fitted actor, so the report below names actor 2.
  options.from_actor = -1;
  options.actor_height_m = 1.8;
  const json report = MakeKeypointFitReport(options, Measures());
  EXPECT_TRUE(report["input"].is_null()) << "recording's source holds only the take";
  // The relative folder is made absolute, so the expected text depends on the working directory
  // and has to be computed here.
  EXPECT_EQ(report["keypoints2d"], std::filesystem::absolute("take/keypoints2d").string());
  const json& fit = report["fit"];
  EXPECT_EQ(fit["iterations"], 15);
  EXPECT_EQ(fit["sigma_px"], 2.0);
  EXPECT_EQ(fit["sigma_bone_m"], 0.01);
  EXPECT_EQ(fit["cauchy_scale"], 3.0);
  EXPECT_EQ(fit["acc_m_per_frame2"],
            json({{"torso", 0.01}, {"head", 0.015}, {"limb", 0.02}, {"extremity", 0.035}}));
  EXPECT_EQ(fit["fps"], 30.0);
  EXPECT_EQ(fit["acc_scale"], 1.0);
  EXPECT_EQ(fit["fit_bone_lengths"], true);
  EXPECT_EQ(fit["border_margin_px"], 12.0);
  EXPECT_EQ(fit["border_dropped_detections"], 17u);
  // JSON numbers compare by value whether signed or not, so the line above would pass for either;
  // this one pins the stored type.
  EXPECT_TRUE(fit["border_dropped_detections"].is_number_unsigned());
  EXPECT_EQ(fit["contact_rounds"], 1);
  EXPECT_EQ(fit["world_correction"],
            json({{"floor_tilt_deg", 1.5},
                  {"floor_shift_m", -0.3},
                  {"floor_samples", 120u},
                  {"scale", 1.02},
                  {"actor_height_m", 1.8},
                  {"from_actor", 2},
                  {"standing_head_height_m", 1.7}}));
  EXPECT_EQ(fit["sigma_contact_step_m"], 0.003);
  // Each inner list is one round, kept in order and nested, not flattened.
  EXPECT_EQ(fit["cost_per_round"], json({{10.0, 5.0}, {6.0, 4.5}}));
  EXPECT_EQ(fit["window"], json({{"frames", 1200u}, {"overlap", 60u}, {"threads", 4u}}));
  EXPECT_EQ(
      fit["streaming"],
      json({{"enabled", false}, {"lag", 0u}, {"history", 60u}, {"stride", 1u}, {"iterations", 0}}));
  EXPECT_EQ(fit["fit_hands"], false);
  EXPECT_EQ(fit["hand"],
            json({{"iterations", 40},
                  {"sigma_bone_m", 0.004},
                  {"cauchy_scale", 6.0},
                  {"acc_m_per_frame2", {{"wrist", 0.02}, {"finger", 0.03}, {"tip", 0.04}}},
                  {"wrist_anchor_sigma_m", 0.1}}));
  // Without a hand stage the costs are an empty list, while each side of the gate is null; a
  // reader can rely on both keys being there.
  EXPECT_EQ(fit["hand_cost_per_iteration"], json::array());
  EXPECT_EQ(fit["hand_gate"], json({{"left", nullptr}, {"right", nullptr}}));
  EXPECT_EQ(fit["seconds"], 2.5);
}

TEST(KeypointFitReportTest, TheFitObjectEndsWithTheWorldCorrection) {
  // A json object keeps its keys sorted, so the first and last key follow from the names and not
  // from the order of insertion. A new key that sorts after "world_correction" would break this
  // test.
  const json fit = MakeKeypointFitReport(KeypointFitOptions{}, Measures())["fit"];
  EXPECT_EQ(fit.begin().key(), "acc_m_per_frame2");
  EXPECT_EQ((--fit.end()).key(), "world_correction");
}

TEST(KeypointFitReportTest, TheHandStageReportsItsCostsAndGates) {
  KeypointFitOptions options;
  options.fit_hands = true;
  options.hand_cauchy_scale = 0.0;
  KeypointFitMeasures measures = Measures();
  measures.hands_fitted = true;
  // The two hands may have run different numbers of iterations, so the lists need not be equally
  // long.
  measures.hand_costs = {{3.0, 2.0}, {4.0}};
  measures.left_hand_gate = {{"mirrored_frames", 1u}, {"fingers_dropped", 2u}};
  measures.right_hand_gate = {{"mirrored_frames", 0u}, {"fingers_dropped", 5u}};
  const json fit = MakeKeypointFitReport(options, measures)["fit"];
  EXPECT_EQ(fit["hand_cost_per_iteration"], json({{3.0, 2.0}, {4.0}}));
  EXPECT_EQ(fit["hand_gate"]["left"]["mirrored_frames"], 1u);
  EXPECT_EQ(fit["hand_gate"]["right"]["fingers_dropped"], 5u);
  EXPECT_EQ(fit["hand"]["cauchy_scale"], 0.0) << "reported as set, though the fit uses 3";
  // A scale of 0 is replaced when the fitter's options are made, not in the options themselves,
  // which is why the report and the fitter disagree here.
  EXPECT_EQ(HandFitterOptions(options).cauchy_scale, 3.0);
}

struct SourceCase {
  std::string label;
  json metadata;
  json input;         // expected "input"
  // When this is set, `input` is ignored and building the report has to throw.
  std::string error;  // expected error instead
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.label; }

class ReportInputTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ReportInputTest, ComesFromTheCacheSource) {
  const SourceCase& c = GetParam();
  KeypointFitMeasures measures = Measures();
  measures.cache_metadata = c.metadata;
  if (!c.error.empty()) {
    EXPECT_EQ(testing::WithoutJsonPrefix(
                  testing::Thrown([&] { MakeKeypointFitReport(KeypointFitOptions{}, measures); })),
              c.error);
    return;
  }
  EXPECT_EQ(MakeKeypointFitReport(KeypointFitOptions{}, measures)["input"], c.input);
}

// A missing or null source, and one without "input", all give a null input. A source that is a
// string throws instead, since value() works on objects alone; null would throw there as well, so
// it has to be caught earlier.
INSTANTIATE_TEST_SUITE_P(
    Sources,
    ReportInputTest,
    ::testing::Values(
        SourceCase{"NoSource", json::object(), nullptr, ""},
        SourceCase{"NullSource", {{"source", nullptr}}, nullptr, ""},
        SourceCase{"TakeOnly", {{"source", {{"take", "T001"}}}}, nullptr, ""},
        SourceCase{"WithInput",
                   {{"source", {{"input", {{"images", "T001/images"}, {"fps", 30}}}}}},
                   {{"images", "T001/images"}, {"fps", 30}},
                   ""},
        SourceCase{
            "SourceNotAnObject", {{"source", "T001"}}, nullptr, "cannot use value() with string"}),
    testing::CaseLabel());

struct FromActorCase {
  std::string label;
  std::int32_t actor;
  std::int32_t from_actor;
  std::int32_t reported;
};

void PrintTo(const FromActorCase& c, std::ostream* os) { *os << c.label; }

class ReportFromActorTest : public ::testing::TestWithParam<FromActorCase> {};

TEST_P(ReportFromActorTest, NamesTheActorWhoseFeetGaveTheFloor) {
  KeypointFitOptions options;
  options.actor = GetParam().actor;
  options.from_actor = GetParam().from_actor;
  EXPECT_EQ(MakeKeypointFitReport(options, Measures())["fit"]["world_correction"]["from_actor"],
            GetParam().reported);
}

// Actor 0 is a real index. The fallback must therefore test for a negative number; treating 0 as
// unset would report 2 in the second case.
INSTANTIATE_TEST_SUITE_P(Actors,
                         ReportFromActorTest,
                         ::testing::Values(FromActorCase{"NegativeMeansTheFittedActor", 2, -1, 2},
                                           FromActorCase{"ZeroStaysZero", 2, 0, 0},
                                           FromActorCase{"AnotherActor", 0, 1, 1}),
                         testing::CaseLabel());

TEST(KeypointFitReportTest, AccelerationScaleFollowsTheFrameRate) {
  // The factor is (30 / fps) squared, because a change per frame squared shrinks with the square
  // of the frame time: 60 fps gives 0.25. A rate of zero or below counts as unknown and leaves the
  // scale at 1.
  EXPECT_EQ(AccelerationScale(30.0), 1.0);
  EXPECT_EQ(AccelerationScale(60.0), 0.25);
  EXPECT_EQ(AccelerationScale(0.0), 1.0);
  EXPECT_EQ(AccelerationScale(-5.0), 1.0);
  KeypointFitMeasures measures = Measures();
  measures.fps = 60.0;
  const json fit = MakeKeypointFitReport(KeypointFitOptions{}, measures)["fit"];
  EXPECT_EQ(fit["acc_scale"], 0.25);
  EXPECT_EQ(fit["acc_m_per_frame2"]["torso"], 0.01) << "the options are reported unscaled";
}

TEST(FitPassProgressTest, MapsEachPassOntoOneStage) {
  std::vector<std::pair<std::string, double>> calls;
  const KeypointFitProgress progress = [&](std::string_view stage, double fraction) {
    // The stage name arrives as a view, so it is copied into a string to be read after the call.
    calls.emplace_back(std::string(stage), fraction);
    return true;
  };
  const std::int32_t passes = 3;
  // Passes count from 0, and the overall fraction is (pass + fraction) / passes: (1 + 0.5) / 3 =
  // 0.5 here, and (2 + 1) / 3 = 1 at the end of the last pass.
  EXPECT_TRUE(FitPassProgress(1, progress, passes)(0.5));
  EXPECT_TRUE(FitPassProgress(2, progress, passes)(1.0));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "fit");
  EXPECT_DOUBLE_EQ(calls[0].second, 0.5);
  EXPECT_DOUBLE_EQ(calls[1].second, 1.0);
}

TEST(FitPassProgressTest, AFalseAnswerThrowsAndNoFunctionAnswersTrue) {
  const std::int32_t passes = 2;
  const KeypointFitProgress refuse = [](std::string_view, double) { return false; };
  // Cancelling travels as an exception, so a false answer ends the fit from inside a pass without
  // a return value to hand upward.
  EXPECT_THROW(FitPassProgress(0, refuse, passes)(0.1), OfflineCancelled);
  const KeypointFitProgress none;
  // `none` holds no function, so the adapter has to test it before calling; having nobody to ask
  // means carry on.
  EXPECT_TRUE(FitPassProgress(0, none, passes)(0.1));
}

TEST(FitPassProgressTest, PassesAreOnePlusTheContactRounds) {
  EXPECT_EQ(BodyFitPasses(0), 1);
  EXPECT_EQ(BodyFitPasses(1), 2);
  EXPECT_EQ(BodyFitPasses(3), 4);
  // A negative number of rounds counts as none, so there is always at least one pass.
  EXPECT_EQ(BodyFitPasses(-2), 1);
}

TEST(HandFitterOptionsTest, TakeTheHandBlock) {
  KeypointFitOptions options;
  // Set away from the default of 1200 to show that the window is taken from the body fitter's
  // options, as sigma_px is, while iterations, bone sigma and Cauchy scale come from the hand's
  // own values.
  options.fitter.window.frames = 500;
  const TrajectoryFitter::Options hand = HandFitterOptions(options);
  EXPECT_EQ(hand.iterations, 40);
  EXPECT_EQ(hand.sigma_bone_m, 0.004);
  EXPECT_EQ(hand.cauchy_scale, 6.0);
  EXPECT_EQ(hand.window.frames, 500u);
  EXPECT_EQ(hand.sigma_px, options.fitter.sigma_px);
}

}  // namespace
}  // namespace quorvel
