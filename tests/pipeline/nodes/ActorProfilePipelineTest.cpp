// The measuring graph on studio camera images (the test networks): its build failure, its
// three states and when it moves between them, taking and restarting, and a walking person.
#include "pipeline/nodes/ActorProfilePipeline.h"
#include "pipeline/nodes/ProfileCollectNode.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/StandingSubject.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Fewer samples than the controller's 150 keep the graph's tests short; the collecting node's
// own tests use 150.
constexpr std::uint64_t kNeeded = 30;
// Bodies the collector spends learning the floor before it accepts one.
constexpr int kFloorBodies = 7;
constexpr int kBodiesPerMeasurement = kFloorBodies + static_cast<int>(kNeeded);

std::shared_ptr<const AppConfig> TestConfig() {
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.rtm_det_path = testing::TestModelFolder("detector");
  config->pipeline_config.rtm_pose_path = testing::TestModelFolder("pose-feet");
  config->pipeline_config.inference_device = "cpu";
  return config;
}

// The frame sets of a studio take, drawn once.
std::vector<FrameSet> StudioSets(const testing::SyntheticStudio& studio) {
  const testing::StudioImages images(studio);
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  std::vector<FrameSet> sets;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    const testing::StudioFrame truth = studio.Frame(f);
    testing::StudioImageFrame drawn = images.Draw(truth);
    EXPECT_TRUE(drawn.problems.empty()) << drawn.problems.front();
    FrameSet set;
    set.ts_ms = truth.time_ms;
    set.images = std::move(drawn.images);
    set.cameras = cameras;
    sets.push_back(std::move(set));
  }
  return sets;
}

// One still actor in front of two cameras; every frame is the same picture.
const FrameSet& StillSet() {
  static const FrameSet set = [] {
    testing::StudioBuilder builder;
    builder.Cameras(2).Frames(1).AddPerson(testing::StandingPerson());
    return StudioSets(builder.Build()).front();
  }();
  return set;
}

TEST(ActorProfilePipelineTest, AMissingModelLeavesAnInertPipelineWithTheBuildError) {
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.rtm_det_path = "/nonexistent/detector";
  config->pipeline_config.inference_device = "cpu";
  testing::LogCapture log;
  ActorProfilePipeline pipeline(config, kNeeded);
  EXPECT_FALSE(pipeline.Built());
  const std::string& error = pipeline.BuildError();
  // In plain words: what is missing and what to do.
  EXPECT_EQ(error,
            "No detector model in /nonexistent/detector: put an exported model folder there");
  EXPECT_EQ(log.Count("warning|" + error), 1) << log.Text();
  EXPECT_EQ(pipeline.Collector(), nullptr);

  FrameSet set = StillSet();
  set.ts_ms = 77;
  for (int step = 0; step < 3; ++step) {
    const FrameContext frame = pipeline.Step(set);
    EXPECT_EQ(frame.ts_ms, 77);
    EXPECT_EQ(frame.camera_ids, (std::vector<std::string>{"studio/cam0", "studio/cam1"}));
    EXPECT_TRUE(frame.images.empty()) << "nothing ran";
    EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kWarmup);
  }
  pipeline.Restart();
  EXPECT_FALSE(pipeline.TakeMeasuredProfile());
}

// Steps until the pipeline measures (or `limit` steps); returns the lane-0 bodies it saw.
struct MeasureRun {
  int bodies = 0;
  int steps = 0;
  bool measured = false;
};

MeasureRun StepUntilMeasured(ActorProfilePipeline& pipeline, const FrameSet& set, int limit) {
  MeasureRun run;
  while (run.steps < limit && !run.measured) {
    const FrameContext frame = pipeline.Step(set);
    ++run.steps;
    if (!frame.lanes.empty() && !frame.lanes.front().body.empty()) ++run.bodies;
    run.measured = pipeline.State() == ActorProfilePipeline::kMeasured;
  }
  return run;
}

TEST(ActorProfilePipelineTest, WarmsUpOnceCollectsAndIsMeasuredInTheStepThatStoredTheProfile) {
  ActorProfilePipeline pipeline(TestConfig(), kNeeded);
  ASSERT_TRUE(pipeline.Built()) << pipeline.BuildError();
  const FrameSet& set = StillSet();
  EXPECT_FALSE(pipeline.TakeMeasuredProfile()) << "nothing to take while warming up";
  EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kWarmup);

  const FrameContext warmup = pipeline.Step(set);
  EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kCollecting) << "warm-up takes one step";
  EXPECT_EQ(warmup.images.size(), 2u) << "the images are copied";
  EXPECT_TRUE(warmup.lanes.empty()) << "nothing is detected while warming up";
  EXPECT_TRUE(warmup.timings.empty());

  // Collecting: taking before the end changes nothing.
  const FrameContext collecting = pipeline.Step(set);
  const int early_bodies =
      collecting.lanes.empty() ? 0 : static_cast<int>(collecting.lanes.front().body.size());
  EXPECT_FALSE(pipeline.TakeMeasuredProfile());
  EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kCollecting);

  // Measured in the very step that adds the needed sample.
  const MeasureRun first = StepUntilMeasured(pipeline, set, 200);
  ASSERT_TRUE(first.measured);
  EXPECT_EQ(early_bodies + first.bodies, kBodiesPerMeasurement);

  // Measured: the images only, until the profile is taken.
  const FrameContext measured = pipeline.Step(set);
  EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kMeasured);
  EXPECT_EQ(measured.images.size(), 2u);
  EXPECT_TRUE(measured.lanes.empty());
  const std::optional<ActorProfile> profile = pipeline.TakeMeasuredProfile();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->bone_lengths_m.size(), 13u);
  EXPECT_EQ(pipeline.State(), ActorProfilePipeline::kCollecting);
  EXPECT_FALSE(pipeline.TakeMeasuredProfile()) << "taken once";
  EXPECT_EQ(pipeline.Collector()->Collector().SampleCount(), 0u) << "the next one starts empty";

  // The next measurement needs the whole count of bodies again.
  const MeasureRun second = StepUntilMeasured(pipeline, set, 200);
  ASSERT_TRUE(second.measured);
  EXPECT_EQ(second.bodies, kBodiesPerMeasurement);
}

struct RestartCase {
  const char* label;
  int steps_before;  // steps run before the restart: 0 warm-up, 1 and more collecting
  bool to_measured;  // step on until measured before the restart
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.label; }

class ActorProfilePipelineRestart : public ::testing::TestWithParam<RestartCase> {};

// A restart drops the samples and any profile; the measured state goes back to collecting,
// warm-up stays, and the next measurement needs every body again.
TEST_P(ActorProfilePipelineRestart, StartsTheMeasurementOver) {
  const RestartCase& c = GetParam();
  ActorProfilePipeline pipeline(TestConfig(), kNeeded);
  ASSERT_TRUE(pipeline.Built()) << pipeline.BuildError();
  const FrameSet& set = StillSet();
  for (int i = 0; i < c.steps_before; ++i) pipeline.Step(set);
  if (c.to_measured) {
    ASSERT_TRUE(StepUntilMeasured(pipeline, set, 200).measured);
  }
  const std::int32_t before = pipeline.State();
  ASSERT_EQ(before,
            c.to_measured         ? ActorProfilePipeline::kMeasured
            : c.steps_before == 0 ? ActorProfilePipeline::kWarmup
                                  : ActorProfilePipeline::kCollecting);

  pipeline.Restart();
  EXPECT_EQ(pipeline.State(),
            before == ActorProfilePipeline::kMeasured ? ActorProfilePipeline::kCollecting : before);
  EXPECT_FALSE(pipeline.TakeMeasuredProfile()) << "the finished profile is gone";
  if (before == ActorProfilePipeline::kWarmup) pipeline.Step(set);
  const MeasureRun run = StepUntilMeasured(pipeline, set, 200);
  ASSERT_TRUE(run.measured);
  EXPECT_EQ(run.bodies, kBodiesPerMeasurement);
}

INSTANTIATE_TEST_SUITE_P(States,
                         ActorProfilePipelineRestart,
                         ::testing::Values(RestartCase{"WarmingUp", 0, false},
                                           RestartCase{"Collecting", 20, false},
                                           RestartCase{"Measured", 1, true}),
                         testing::CaseLabel());

// A person jumping forwards across the room never holds still for the measuring controller's
// 150 samples: no measurement completes. (A window of 30 samples can fit into the pauses
// between the jumps.)
TEST(ActorProfilePipelineTest, APersonCrossingTheRoomIsNeverMeasured) {
  constexpr std::uint64_t kControllerSamples = 150;
  testing::StudioBuilder builder;
  builder.Cameras(2).Frames(240).AddPerson(
      {.start_m = {-0.5, -0.2}, .end_m = {0.5, 0.2}, .clip_frame = 100});
  const std::vector<FrameSet> sets = StudioSets(builder.Build());
  ActorProfilePipeline pipeline(TestConfig(), kControllerSamples);
  ASSERT_TRUE(pipeline.Built()) << pipeline.BuildError();
  int bodies = 0;
  for (const FrameSet& set : sets) {
    const FrameContext frame = pipeline.Step(set);
    if (!frame.lanes.empty() && !frame.lanes.front().body.empty()) ++bodies;
    ASSERT_NE(pipeline.State(), ActorProfilePipeline::kMeasured) << "at " << set.ts_ms << " ms";
  }
  EXPECT_GE(bodies, kFloorBodies + static_cast<int>(kControllerSamples))
      << "the person was seen long enough";
}

}  // namespace
}  // namespace quorvel
