// The capture controller's tick in Mocap while a take records, on four studio cameras at
// 1280x720 with three actors capturing: the pipeline step, the take's feeding (the 2D keypoint
// line with hand poses and calibrations, then per actor the rig pose and its live FBX key) and
// the publishing of the frame with its render views, each timed, against the 33 ms tick.
// A second run does the same while another thread imports an FBX rig in a loop, so that the
// live FBX keys wait for the one FBX lock.
//
// Counters (milliseconds): step, feed_line, feed_fbx, publish and tick, each as _median_ms and
// _p99_ms. The frames' JPEG decoding is not timed (the cameras' threads do it).
#include "pipeline/nodes/MocapPipeline.h"
#include "pipeline/records/FrameSnapshot.h"
#include "pipeline/solve/ActorModel.h"
#include "skeleton/FbxAnimationWriter.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/LoadedRig.h"
#include "support/CaptureProject.h"
#include "support/RigFbxFile.h"
#include "support/StudioImages.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"
#include "takes/TakeWriter.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCameras = 4;
constexpr int kActors = 3;
constexpr int kStillFrames = 70;
constexpr int kWalkFrames = 60;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

void Report(benchmark::State& state, std::map<std::string, std::vector<double>>& times) {
  for (auto& [name, values] : times) {
    std::sort(values.begin(), values.end());
    state.counters[name + "_median_ms"] = values[values.size() / 2];
    state.counters[name + "_p99_ms"] =
        values[std::min(values.size() - 1, values.size() * 99 / 100)];
  }
}

void RunTicks(benchmark::State& state, bool fbx_import_beside) {
  testing::StudioBuilder builder;
  builder.Cameras(kCameras).Frames(kStillFrames + kWalkFrames).Seed(5);
  for (const double x : {-1.0, 0.0, 1.0}) {
    builder.AddPerson({.start_m = {x, 0.0},
                       .end_m = {x, 0.2},
                       .scale = 0.6,
                       .clip_frame = 100,
                       .still_frames = kStillFrames});
  }
  const testing::SyntheticStudio studio = builder.Build();
  const std::vector<CameraData> cameras = testing::ToCameraData(studio.Cameras());
  // The frames as the cameras send them; decoded outside the timing.
  const testing::StudioImages drawer(studio);
  std::vector<std::vector<std::vector<std::uint8_t>>> jpegs;
  for (int f = 0; f < studio.FrameCount(); ++f) {
    std::vector<std::vector<std::uint8_t>> frame;
    for (const cv::Mat& image : drawer.Draw(studio.Frame(f)).images) {
      frame.emplace_back();
      cv::imencode(".jpg", image, frame.back(), {cv::IMWRITE_JPEG_QUALITY, 90});
    }
    jpegs.push_back(std::move(frame));
  }
  const auto frame_set = [&](int f) {
    FrameSet set;
    set.ts_ms = studio.Frame(f).time_ms;
    set.cameras = cameras;
    set.cam_ts_ms.assign(cameras.size(), set.ts_ms);
    for (const auto& jpeg : jpegs[static_cast<std::size_t>(f)]) {
      set.images.push_back(cv::imdecode(jpeg, cv::IMREAD_COLOR));
    }
    return set;
  };

  // The built-in character's rig with its skin, loaded as the actor slots load it.
  testing::TempDir dir;
  const Skeleton rig_skeleton = testing::SyntheticRig().Build();
  const SkinMesh skin = testing::SyntheticSkin(rig_skeleton, 7);
  const std::string rig_file = testing::WriteRigFbx(dir, "Quor.fbx", rig_skeleton, &skin);
  const LoadedRig rig = LoadCharacterRig(rig_file);
  std::vector<std::shared_ptr<const ActorModel>> models;
  std::vector<const ActorModel*> model_pointers;
  for (int a = 0; a < kActors; ++a) {
    auto model = std::make_shared<ActorModel>(
        "actor" + std::to_string(a), "Actor " + std::to_string(a), rig.SharedSkeleton());
    model->mesh = rig.SharedMesh();
    models.push_back(model);
    model_pointers.push_back(model.get());
  }

  auto config = std::make_shared<AppConfig>();
  testing::UseTestNetworks(*config, true);
  MocapPipeline pipeline(config, kInputImages, std::vector<ActorLaneOptions>(kActors));
  if (!pipeline.Built()) {
    state.SkipWithError(pipeline.BuildError().c_str());
    return;
  }
  int f = 0;
  for (; f < kStillFrames; ++f) pipeline.Step(frame_set(f), model_pointers);
  if (pipeline.PhaseName() != "capturing") {
    state.SkipWithError("the three actors did not calibrate while standing");
    return;
  }

  // The take, as the controller opens it once the pipeline captures.
  std::vector<TakeActorInfo> actors(kActors);
  for (int a = 0; a < kActors; ++a) actors[static_cast<std::size_t>(a)].id = models[a]->id;
  TakeWriter take(dir.path() / "takes",
                  "T001",
                  TakeContents{true, false, true},
                  *config,
                  cameras,
                  actors,
                  {{"type", "live"}});
  std::vector<std::unique_ptr<FbxAnimationWriter>> writers;
  for (int a = 0; a < kActors; ++a) {
    writers.push_back(std::make_unique<FbxAnimationWriter>(rig.imported_mesh));
    writers.back()->Begin(take.Folder().string(), LiveCaptureName(static_cast<std::size_t>(a)));
  }
  std::vector<std::optional<SkeletonPose>> poses(kActors);
  std::atomic<std::shared_ptr<const FrameSnapshot>> published;
  const auto cameras_shared = std::make_shared<const std::vector<CameraData>>(cameras);

  std::atomic<bool> stop_import{false};
  std::thread importer;
  if (fbx_import_beside) {
    importer = std::thread([&] {
      while (!stop_import.load()) ImportedFbxScene scene(rig_file);
    });
  }

  std::map<std::string, std::vector<double>> times;
  std::int64_t first_ms = -1;
  for (auto _ : state) {
    state.PauseTiming();
    if (f == studio.FrameCount()) f = kStillFrames - 10;  // stand, walk again
    const FrameSet set = frame_set(f++);
    state.ResumeTiming();

    const Clock::time_point start = Clock::now();
    for (int a = 0; a < kActors; ++a) pipeline.SetLaneHandPose(a, HandPoseSetting{});
    const std::string_view phase = pipeline.PhaseName();
    auto frame = std::make_shared<FrameContext>(pipeline.Step(set, model_pointers));
    const Clock::time_point stepped = Clock::now();

    for (int a = 0; a < kActors; ++a) take.RecordHandPose(a, pipeline.LaneHandPose(a));
    take.WriteKeypoints2D(set, *frame, phase);
    if (first_ms < 0) first_ms = frame->ts_ms;
    for (int a = 0; a < kActors; ++a) {
      const std::optional<RetargetingData>& retargeting = pipeline.LaneRetargeting(a);
      if (!take.IsActorComplete(a) && retargeting) take.CompleteActor(a, *retargeting);
    }
    const Clock::time_point lined = Clock::now();

    auto views = std::make_shared<std::vector<ActorRenderView>>();
    for (std::size_t a = 0; a < kActors; ++a) {
      if (a < frame->lanes.size() && frame->lanes[a].pose) poses[a] = *frame->lanes[a].pose;
      if (!poses[a]) continue;
      const SkeletonPose rig_pose = rig.mapping->ToRigPose(*poses[a]);
      writers[a]->AddFrame(
          rig.mapping->rig, rig_pose, static_cast<double>(frame->ts_ms - first_ms) * 0.001);
    }
    const Clock::time_point keyed = Clock::now();

    for (std::size_t a = 0; a < kActors; ++a) {
      if (!poses[a]) continue;
      ActorRenderView view;
      view.id = models[a]->id;
      view.skeleton = models[a]->skeleton;
      view.mesh = models[a]->mesh;
      view.pose = *poses[a];
      view.label = models[a]->name;
      views->push_back(std::move(view));
    }
    published.store(
        MakeFrameSnapshot(std::move(frame), std::move(views), cameras_shared, nullptr, nullptr));
    const Clock::time_point done = Clock::now();

    times["step"].push_back(Ms(start, stepped));
    times["feed_line"].push_back(Ms(stepped, lined));
    times["feed_fbx"].push_back(Ms(lined, keyed));
    times["publish"].push_back(Ms(keyed, done));
    times["tick"].push_back(Ms(start, done));
  }
  stop_import.store(true);
  if (importer.joinable()) importer.join();
  Report(state, times);
}

void BM_MocapTickRecording(benchmark::State& state) { RunTicks(state, false); }
BENCHMARK(BM_MocapTickRecording)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_MocapTickRecordingBesideFbxImport(benchmark::State& state) { RunTicks(state, true); }
BENCHMARK(BM_MocapTickRecordingBesideFbxImport)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorvel
