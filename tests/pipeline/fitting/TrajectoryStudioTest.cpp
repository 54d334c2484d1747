// The trajectory fitter on real motion: a person of the synthetic studio (CMU motion capture
// projected into the studio's cameras with noise), started from the live two-view
// triangulation of every frame.
#include "core/PipelineConfig.h"
#include "pipeline/fitting/TrajectoryFitter.h"
#include "support/CaseLabel.h"
#include "support/StudioTrajectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::MakeStudioTrajectoryTake;
using testing::MeanErrorM;
using testing::StudioBuilder;
using testing::StudioNoise;
using testing::StudioPart;
using testing::SyntheticStudio;
using Options = TrajectoryFitter::Options;

SyntheticStudio OnePerson(int cameras, int frames, const StudioNoise& noise, uint64_t seed) {
  testing::StudioPerson person;
  person.start_m = {-0.6, -0.2};
  person.end_m = {0.6, 0.2};
  person.clip_frame = 200;
  return StudioBuilder()
      .Cameras(cameras)
      .Frames(frames)
      .AddPerson(person)
      .Noise(noise)
      .Seed(seed)
      .Build();
}

// The offline fit in overlapping windows (two passes), small windows so that a short take
// has several.
Options BatchOptions() {
  Options options;
  options.window = {40, 10};
  return options;
}

// A live stream as the streaming-fit node opens it from the pipeline configuration.
Options StreamOptions(const StreamingFitConfig& config) {
  Options options;
  options.sigma_px = config.sigma_px;
  options.min_score = config.min_score;
  options.cauchy_scale = config.cauchy_scale;
  options.sigma_floor_m = 0.005;
  options.streaming.enabled = true;
  options.streaming.lag = config.lag;
  options.streaming.history = config.history;
  options.streaming.stride = 1;
  options.streaming.iterations = config.iterations;
  return options;
}

struct StudioCase {
  std::string label;
  int cameras;
  StudioPart part;
  StudioNoise noise;
  bool streaming;
  double max_ratio;  // fitted error over triangulation error
};

void PrintTo(const StudioCase& c, std::ostream* os) { *os << c.label; }

class StudioFitTest : public ::testing::TestWithParam<StudioCase> {};

// The fit lowers the keypoint error of per-frame triangulation and keeps every bone steady.
TEST_P(StudioFitTest, BeatsTriangulationAndKeepsBonesSteady) {
  const StudioCase& c = GetParam();
  const auto studio = OnePerson(c.cameras, 90, c.noise, 17);
  const auto take = MakeStudioTrajectoryTake(studio, 0, c.part);
  const Options options =
      c.streaming ? StreamOptions(PipelineConfig{}.streaming_fit) : BatchOptions();
  const auto result = TrajectoryFitter(options).Fit(take.problem, {});
  ASSERT_FALSE(result.cancelled);

  size_t triangulated = 0, fitted = 0;
  const double start_error = MeanErrorM(take.problem.initial_positions, take.truth, &triangulated);
  const double error = MeanErrorM(result.positions, take.truth, &fitted);
  RecordProperty("triangulation_mm", std::to_string(1000 * start_error));
  RecordProperty("fit_mm", std::to_string(1000 * error));
  ASSERT_GT(triangulated, 0u);
  EXPECT_EQ(fitted, triangulated);
  EXPECT_LT(error, c.max_ratio * start_error)
      << "triangulation " << 1000 * start_error << " mm, fit " << 1000 * error << " mm";

  const auto before =
      testing::BoneLengthSpreadM(take.problem.initial_positions, take.problem.bones);
  const auto after = testing::BoneLengthSpreadM(result.positions, take.problem.bones);
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_LT(after[i], std::max(0.5 * before[i], 0.004)) << "bone " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Takes,
    StudioFitTest,
    ::testing::Values(
        StudioCase{"BodyTwoCameras", 2, StudioPart::kBody, {.pixel_sigma_px = 3.0}, false, 0.8},
        StudioCase{"BodyFourCameras", 4, StudioPart::kBody, {.pixel_sigma_px = 3.0}, false, 0.6},
        StudioCase{"BodyFourCamerasOutliersDropouts",
                   4,
                   StudioPart::kBody,
                   {.pixel_sigma_px = 3.0,
                    .outlier_probability = 0.05,
                    .dropout_probability = 0.05,
                    .missed_detection_probability = 0.02},
                   false,
                   0.6},
        StudioCase{"BodyLiveStream", 4, StudioPart::kBody, {.pixel_sigma_px = 3.0}, true, 0.7},
        StudioCase{
            "LeftHandThreeCameras", 3, StudioPart::kLeftHand, {.pixel_sigma_px = 2.0}, false, 0.8}),
    testing::CaseLabel());

// Injected outliers barely move the fit: the Cauchy loss down-weights them, where a plain
// squared loss is pulled away.
TEST(StudioFitTest, OutliersDoNotPullTheFit) {
  const StudioNoise clean{.pixel_sigma_px = 2.0};
  StudioNoise dirty = clean;
  dirty.outlier_probability = 0.1;
  dirty.outlier_min_px = 60.0;
  dirty.outlier_max_px = 150.0;
  const auto clean_take =
      MakeStudioTrajectoryTake(OnePerson(4, 60, clean, 5), 0, StudioPart::kBody);
  const auto dirty_take =
      MakeStudioTrajectoryTake(OnePerson(4, 60, dirty, 5), 0, StudioPart::kBody);
  const Options robust = BatchOptions();
  Options plain = robust;
  plain.cauchy_scale = 1e6;
  const double clean_error =
      MeanErrorM(TrajectoryFitter(robust).Fit(clean_take.problem, {}).positions, clean_take.truth);
  const double robust_error =
      MeanErrorM(TrajectoryFitter(robust).Fit(dirty_take.problem, {}).positions, dirty_take.truth);
  const double plain_error =
      MeanErrorM(TrajectoryFitter(plain).Fit(dirty_take.problem, {}).positions, dirty_take.truth);
  RecordProperty("clean_mm", std::to_string(1000 * clean_error));
  RecordProperty("robust_mm", std::to_string(1000 * robust_error));
  RecordProperty("squared_loss_mm", std::to_string(1000 * plain_error));
  EXPECT_LT(robust_error, 1.3 * clean_error + 0.002);
  EXPECT_LT(robust_error, 0.6 * plain_error);
}

// The windows of the batch fit run on several threads with the same result as on one.
TEST(StudioFitTest, ThreadsDoNotChangeTheResult) {
  const auto take =
      MakeStudioTrajectoryTake(OnePerson(3, 90, {.pixel_sigma_px = 3.0}, 9), 0, StudioPart::kBody);
  Options options = BatchOptions();
  options.threads = 1;
  const auto one = TrajectoryFitter(options).Fit(take.problem, {});
  options.threads = 4;
  const auto four = TrajectoryFitter(options).Fit(take.problem, {});
  EXPECT_EQ(one.bone_lengths, four.bone_lengths);
  EXPECT_EQ(one.cost_history, four.cost_history);
  for (size_t t = 0; t < one.positions.size(); ++t) {
    for (size_t k = 0; k < one.positions[t].size(); ++k) {
      ASSERT_EQ(one.positions[t][k].valid, four.positions[t][k].valid);
      EXPECT_EQ(one.positions[t][k].x, four.positions[t][k].x);
    }
  }
}

}  // namespace
}  // namespace quorvel
