// One tick of the post-process controller without its wait (the step of three actors and their
// live results, keeping them in step, the six views and the publication) on the 65-joint
// synthetic rig, and the same without the live results. It must stay far below a 60 fps frame
// period (16.7 ms).
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"
#include "support/PlaybackResults.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

// A folder of its own, removed at the end.
struct ScratchFolder {
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

PostProcessRequestActor Other(const std::string& name,
                              const fs::path& results,
                              const fs::path& live) {
  PostProcessRequestActor actor;
  actor.results_dir = results.string();
  actor.rig = testing::PlaybackTake::kRig;
  actor.character = testing::PlaybackTake::kCharacter;
  actor.actor_name = name;
  actor.live_file = live.string();
  return actor;
}

void BM_ControllerTick(benchmark::State& state) {
  // The project controller writes settings.json into the per-user folder, which the process
  // fixes at its first use: one scratch folder for the whole run, removed at exit.
  static const ScratchFolder user_folder;
  ::setenv("APPDATA", user_folder.path.string().c_str(), 1);
  ScratchFolder scratch;
  const testing::PlaybackTake take = testing::WritePlaybackTake(scratch.path, /*third_actor=*/true);
  ProjectController project(take.project, take.rig_file, UserSettings());

  // A clock that the wait moves at once: the tick's own work is what is measured.
  std::int64_t now_ns = 0;
  PlaybackPacing pacing;
  pacing.now_ns = [&] { return now_ns; };
  pacing.sleep = [&](std::chrono::nanoseconds duration) { now_ns += duration.count(); };
  // A queue without jobs: nothing is ever enqueued.
  const TaskQueue tasks{OfflineJobs{}};
  PostProcessController controller(project, tasks, pacing);

  PostProcessRequest request;
  request.results_dir = take.take.string();
  request.rig = testing::PlaybackTake::kRig;
  request.character = testing::PlaybackTake::kCharacter;
  request.live_file = take.live_1.string();
  request.actor_name = "Ana";
  request.compare_with_live = state.range(0) != 0;
  request.other_actors = {Other("Ben", take.actor_2, take.live_2),
                          Other("Cleo", take.actor_3, take.live_3)};
  const std::size_t request_views = request.compare_with_live ? 6 : 3;
  controller.OnStart();
  controller.Tick();
  controller.Post(std::move(request));
  controller.Tick();
  controller.Tick();
  if (controller.RunState() != PostProcessRunState::kOpen ||
      controller.Snapshot()->actors->size() != request_views) {
    state.SkipWithError("the take did not open with all its views");
    return;
  }
  for (auto _ : state) {
    controller.Tick();
    benchmark::DoNotOptimize(controller.Snapshot());
  }
  state.counters["joints"] =
      static_cast<double>(controller.Snapshot()->actors->front().skeleton->JointCount());
  state.counters["views"] = static_cast<double>(controller.Snapshot()->actors->size());
  controller.OnStop();
}
// Argument 1: with the live results (three more views, three FBX scenes sampled per tick);
// 0: the offline results only.
BENCHMARK(BM_ControllerTick)->Arg(1)->Arg(0)->ArgName("live")->Unit(benchmark::kMicrosecond);

}  // namespace
