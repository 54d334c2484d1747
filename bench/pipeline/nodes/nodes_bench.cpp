// Cost of the live graph per frame set, 4 cameras at 1280x720 with 3 people of the synthetic
// studio drawn as images: the input stages (copy, detect, pose, the untimed conversion and
// collection, and reconstruct, wired as the pipeline wires them) and the whole pipeline step.
// Each stage's median and 99th percentile over the frame sets are the counters
// <stage>_median_ms and <stage>_p99_ms.
//
// The small test networks stand in for real ones by default; QUORVEL_BENCH_DETECTOR and
// QUORVEL_BENCH_POSE name other model folders (for example real RTMDet and RTMW exports).
#include "pipeline/nodes/CollectKeypoints2DNode.h"
#include "pipeline/nodes/CopyInputImagesNode.h"
#include "pipeline/nodes/HumanInferenceNode.h"
#include "pipeline/nodes/MocapPipeline.h"
#include "pipeline/nodes/PoseInferenceNode.h"
#include "pipeline/nodes/ReconstructNode.h"
#include "pipeline/nodes/SequenceNode.h"
#include "pipeline/nodes/TimedNode.h"
#include "pipeline/nodes/WarmupNode.h"
#include "pipeline/nodes/WholebodyConvertNode.h"
#include "pipeline/records/PipelineContext.h"
#include "pipeline/solve/ActorModel.h"
#include "skeleton/Skeleton.h"
#include "support/StudioImages.h"
#include "support/SyntheticPeople.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kCameras = 4;
constexpr int kFrames = 90;

std::string FolderFromEnv(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : testing::TestModelFolder(fallback);
}

// Three people walking past each other, drawn once.
struct StudioFrames {
  std::vector<std::vector<cv::Mat>> images;
  std::vector<CameraData> cameras;
  StudioFrames() {
    const testing::SyntheticStudio studio =
        testing::StudioBuilder()
            .Cameras(kCameras)
            .Frames(kFrames)
            .AddPerson({.start_m = {-0.7, -0.3}, .end_m = {0.5, -0.3}, .scale = 0.8})
            .AddPerson(
                {.start_m = {0.7, 0.3}, .end_m = {-0.5, 0.3}, .scale = 0.8, .clip_frame = 700})
            .AddPerson(
                {.start_m = {0.1, -0.6}, .end_m = {-0.1, 0.6}, .scale = 0.8, .clip_frame = 1300})
            .Seed(5)
            .Build();
    const testing::StudioImages drawer(studio);
    for (int f = 0; f < kFrames; ++f) images.push_back(drawer.Draw(studio.Frame(f)).images);
    cameras = testing::ToCameraData(studio.Cameras());
  }
};

// The input stages; the reconstruction is made anew for each pass over the frames.
struct Stages {
  CopyInputImagesNode copy;
  HumanInferenceNode detect{FolderFromEnv("QUORVEL_BENCH_DETECTOR", "detector"), "cpu"};
  PoseInferenceNode pose{FolderFromEnv("QUORVEL_BENCH_POSE", "pose-feet"), "cpu"};
  WholebodyConvertNode convert{true};
  CollectKeypoints2DNode collect;
  std::unique_ptr<ReconstructNode> reconstruct;
  TimedNode timed_copy{"copy", &copy};
  TimedNode timed_detect{"detect", &detect};
  TimedNode timed_pose{"pose", &pose};
  TimedNode timed_convert{"convert", &convert};
  TimedNode timed_collect{"collect", &collect};
  std::unique_ptr<TimedNode> timed_reconstruct;
  std::unique_ptr<SequenceNode> main;

  void Restart() {
    reconstruct = std::make_unique<ReconstructNode>(ReconstructionConfig{}, TrackingConfig{}, 3);
    timed_reconstruct = std::make_unique<TimedNode>("reconstruct", reconstruct.get());
    main = std::make_unique<SequenceNode>(std::vector<PipeNode*>{&timed_copy,
                                                                 &timed_detect,
                                                                 &timed_pose,
                                                                 &timed_convert,
                                                                 &timed_collect,
                                                                 timed_reconstruct.get()});
  }
};

void BM_InputStages(benchmark::State& state) {
  const StudioFrames frames;
  Stages stages;
  stages.Restart();
  {
    FrameSet set;
    set.images = frames.images[0];
    set.cameras = frames.cameras;
    FrameContext frame;
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    WarmupNode(&stages.detect, &stages.pose).Process(context);
  }
  std::map<std::string, std::vector<double>> times_ms;
  double boxes = 0.0;
  int f = 0;
  for (auto _ : state) {
    if (f == kFrames) {
      state.PauseTiming();
      stages.Restart();
      f = 0;
      state.ResumeTiming();
    }
    FrameSet set;
    set.ts_ms = f * 33;
    set.images = frames.images[static_cast<std::size_t>(f)];
    set.cameras = frames.cameras;
    FrameContext frame;
    frame.ts_ms = set.ts_ms;
    PipelineContext context;
    context.frame_set = &set;
    context.frame = &frame;
    stages.main->Process(context);
    double total_ms = 0.0;
    for (const StageTiming& timing : frame.timings) {
      times_ms[std::string(timing.stage)].push_back(timing.ms);
      total_ms += timing.ms;
    }
    times_ms["total"].push_back(total_ms);
    boxes += static_cast<double>(context.boxes.size());
    ++f;
  }
  for (auto& [stage, times] : times_ms) {
    std::sort(times.begin(), times.end());
    state.counters[stage + "_median_ms"] = times[times.size() / 2];
    state.counters[stage + "_p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  state.counters["boxes"] = boxes / static_cast<double>(state.iterations());
}
BENCHMARK(BM_InputStages)->Unit(benchmark::kMillisecond)->Iterations(270);

// The whole tick: MocapPipeline::Step with the streaming fit on and 3 actors capturing, spread
// along the x axis, which no camera of the diagonal layout looks along. The three people first
// stand still until every lane has calibrated (not timed), then walk.
// Counters: each stage's median and 99th percentile ("fit" and "solve" per lane as fit_<n>
// and solve_<n>) and step_ms, the whole step.
constexpr int kStillFrames = 70;
constexpr int kWalkFrames = 90;

void BM_MocapPipelineStep(benchmark::State& state) {
  const testing::SyntheticStudio studio = testing::StudioBuilder()
                                              .Cameras(kCameras)
                                              .Frames(kStillFrames + kWalkFrames)
                                              .AddPerson({.start_m = {-1.0, 0.0},
                                                          .end_m = {-1.0, 0.2},
                                                          .scale = 0.6,
                                                          .clip_frame = 100,
                                                          .still_frames = kStillFrames})
                                              .AddPerson({.start_m = {0.0, 0.0},
                                                          .end_m = {0.0, -0.2},
                                                          .scale = 0.6,
                                                          .clip_frame = 100,
                                                          .still_frames = kStillFrames})
                                              .AddPerson({.start_m = {1.0, 0.0},
                                                          .end_m = {1.0, 0.2},
                                                          .scale = 0.6,
                                                          .clip_frame = 100,
                                                          .still_frames = kStillFrames})
                                              .Seed(5)
                                              .Build();
  const testing::StudioImages drawer(studio);
  std::vector<FrameSet> sets;
  double problem_frames = 0.0;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    FrameSet set;
    set.ts_ms = studio.Frame(f).time_ms;
    testing::StudioImageFrame drawn = drawer.Draw(studio.Frame(f));
    // A crop showing a neighbour's discs costs the networks some accuracy, not time.
    problem_frames += drawn.problems.empty() ? 0.0 : 1.0;
    set.images = std::move(drawn.images);
    set.cameras = testing::ToCameraData(studio.Cameras());
    sets.push_back(std::move(set));
  }
  auto config = std::make_shared<AppConfig>();
  config->pipeline_config.rtm_det_path = FolderFromEnv("QUORVEL_BENCH_DETECTOR", "detector");
  config->pipeline_config.rtm_pose_path = FolderFromEnv("QUORVEL_BENCH_POSE", "pose-feet");
  config->pipeline_config.inference_device = "cpu";
  config->pipeline_config.streaming_fit.enabled = true;
  const ActorModel model(
      "actor", "Actor", std::make_shared<const Skeleton>(testing::SyntheticRig().Build()));
  const std::vector<const ActorModel*> models = {&model, &model, &model};
  MocapPipeline pipeline(config, kInputImages, std::vector<ActorLaneOptions>(3));
  if (!pipeline.Built()) {
    state.SkipWithError(pipeline.BuildError().c_str());
    return;
  }
  std::size_t f = 0;
  FrameContext last;
  for (; f < static_cast<std::size_t>(kStillFrames); ++f) last = pipeline.Step(sets[f], models);
  if (pipeline.PhaseName() != "capturing") {
    std::string why = "the actors did not all calibrate while standing:";
    for (const ActorLane& lane : last.lanes) {
      why += " status " + std::to_string(lane.status);
      if (lane.calibration) {
        why += " (" + std::to_string(lane.calibration->status) + ", " +
               std::to_string(lane.calibration->progress) + ")";
      }
    }
    state.SkipWithError(why.c_str());
    return;
  }
  std::map<std::string, std::vector<double>> times_ms;
  for (auto _ : state) {
    if (f == sets.size()) f = static_cast<std::size_t>(kStillFrames) - 10;  // stand, walk again
    const FrameContext frame = pipeline.Step(sets[f++], models);
    std::map<std::string, int> seen;
    for (const StageTiming& timing : frame.timings) {
      std::string stage(timing.stage);
      if (stage == "fit" || stage == "solve") stage += "_" + std::to_string(seen[stage]++);
      times_ms[stage].push_back(timing.ms);
    }
    times_ms["step"].push_back(frame.step_ms);
  }
  for (auto& [stage, times] : times_ms) {
    std::sort(times.begin(), times.end());
    state.counters[stage + "_median_ms"] = times[times.size() / 2];
    state.counters[stage + "_p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
  state.counters["problem_frames"] = problem_frames;
}
BENCHMARK(BM_MocapPipelineStep)->Unit(benchmark::kMillisecond)->Iterations(270);

}  // namespace
