// The offline jobs at full length: processing one actor of a 4-camera studio take of 3,000
// frames (100 s) and of 300 frames with hands, on one core (the process pinned to one CPU, so
// the fit's and the solves' threads share it) and on every core; and exporting 10,000 frames of
// an animation to FBX on a skinned rig. Counters: frames per second of the whole job, and the
// seconds of each of the process job's stages (triangulate, fit, hands, solve, retarget) as its
// progress reports them.
//
// With QUORVEL_OFFLINE_BENCH_RESULTS set to a folder, each process case leaves there, for
// comparing two builds, the job's results folder and the returned animation at full precision
// (<frames>f_<cores>/); scripts/compare_offline_results.py compares two such folders.
#include "offline/ExportJob.h"
#include "offline/ProcessTakeJob.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/RigSignature.h"
#include "support/RigFbxFile.h"
#include "support/StudioKeypointCache.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <string>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kTakeFrames = 3000;
constexpr int kShortTakeFrames = 300;
constexpr int kExportFrames = 10000;

struct LongTake {
  testing::TempDir dir;
  fs::path take = dir / "T001";
  LoadedRig rig;

  explicit LongTake(int frames) {
    const testing::SyntheticStudio studio =
        testing::StudioBuilder()
            .Cameras(4)
            .Frames(frames)
            .AddPerson({.start_m = {-0.4, -0.1}, .end_m = {0.4, -0.1}, .glide_fraction = 0.2})
            .Noise({.pixel_sigma_px = 2.0, .outlier_probability = 0.02})
            .Seed(5)
            .Build();
    testing::WriteStudioCache(take / "keypoints2d", studio);
    std::ofstream(take / "take.json") << R"({"format_version": "quorvel-take/1"})";
    const Skeleton skeleton = testing::SyntheticRig().Build();
    const SkinMesh skin = testing::SyntheticSkin(skeleton, 3);
    rig = LoadCharacterRig(testing::WriteRigFbx(dir, "hero.fbx", skeleton, &skin));
  }
};

const LongTake& Take(int frames = kTakeFrames) {
  static std::map<int, std::unique_ptr<LongTake>> takes;
  std::unique_ptr<LongTake>& take = takes[frames];
  if (!take) take = std::make_unique<LongTake>(frames);
  return *take;
}

// Seconds per stage of the job, each stage running from its first progress report to the first
// report of another stage (the last one to the end of the job). Reports may come from the
// fit's and the solves' workers.
class StageClock {
 public:
  using Clock = std::chrono::steady_clock;

  void Start() { Switch("", Clock::now()); }
  void Report(std::string_view stage) {
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex_);
    if (stage != current_) Switch(stage, now);
  }
  void Stop() { Switch("", Clock::now()); }
  const std::map<std::string, double>& Seconds() const { return seconds_; }

 private:
  void Switch(std::string_view stage, Clock::time_point now) {
    if (!current_.empty()) {
      seconds_[current_] += std::chrono::duration<double>(now - since_).count();
    }
    current_ = stage;
    since_ = now;
  }

  std::mutex mutex_;
  std::string current_;
  Clock::time_point since_;
  std::map<std::string, double> seconds_;
};

// Writes the animation's roots and rotations, one frame a line, at full precision.
void WriteAnimationExactly(const fs::path& path, const CharacterPerformance& animation) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return;
  for (std::size_t f = 0; f < animation.root.size(); ++f) {
    std::fprintf(file,
                 "%.17g %.17g %.17g",
                 animation.root[f].x(),
                 animation.root[f].y(),
                 animation.root[f].z());
    for (const Eigen::Quaterniond& q : animation.rot[f]) {
      std::fprintf(file, " %.17g %.17g %.17g %.17g", q.w(), q.x(), q.y(), q.z());
    }
    std::fputc('\n', file);
  }
  std::fclose(file);
}

// Keeps the job's results for comparing builds when QUORVEL_OFFLINE_BENCH_RESULTS names a
// folder.
void KeepResults(const LongTake& take,
                 const CharacterPerformance& animation,
                 int frames,
                 bool one_core) {
  const char* keep = std::getenv("QUORVEL_OFFLINE_BENCH_RESULTS");
  if (keep == nullptr || *keep == '\0') return;
  const fs::path out =
      fs::path(keep) / (std::to_string(frames) + "f_" + (one_core ? "1core" : "allcores"));
  fs::remove_all(out);
  fs::create_directories(out);
  fs::copy(take.take / "offline", out / "offline", fs::copy_options::recursive);
  WriteAnimationExactly(out / "animation_exact.txt", animation);
}

// Pins the calling thread (and the threads it starts) to its first CPU for the scope.
class OneCpu {
 public:
  explicit OneCpu(bool pin) : pinned_(pin) {
    CPU_ZERO(&previous_);
    pthread_getaffinity_np(pthread_self(), sizeof(previous_), &previous_);
    if (!pin) return;
    cpu_set_t single;
    CPU_ZERO(&single);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &previous_)) {
        CPU_SET(cpu, &single);
        break;
      }
    }
    pthread_setaffinity_np(pthread_self(), sizeof(single), &single);
  }
  ~OneCpu() {
    if (pinned_) pthread_setaffinity_np(pthread_self(), sizeof(previous_), &previous_);
  }

 private:
  bool pinned_;
  cpu_set_t previous_;
};

// Args: frames of the take; 1 for one core, 0 for every core.
void BM_ProcessTakeJob(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const bool one_core = state.range(1) == 1;
  const LongTake& take = Take(frames);
  OfflineJobOptions options;
  options.character = "hero";
  options.rig = "hero";
  StageClock stages;
  const OfflineProgress progress = [&stages](std::string_view stage, double) {
    stages.Report(stage);
    return true;
  };
  const OneCpu cpu(one_core);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    stages.Start();
    const CharacterPerformance animation =
        ProcessTakeJob(take.take, take.rig.skeleton, options, progress);
    stages.Stop();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(animation.root.data());
    KeepResults(take, animation, frames, one_core);
  }
  state.counters["frames_per_s"] = static_cast<double>(state.iterations()) * frames / seconds;
  for (const auto& [stage, stage_seconds] : stages.Seconds()) {
    state.counters[stage + "_s"] = stage_seconds / static_cast<double>(state.iterations());
  }
}
BENCHMARK(BM_ProcessTakeJob)
    ->ArgNames({"frames", "one_core"})
    ->Args({kTakeFrames, 1})
    ->Args({kTakeFrames, 0})
    ->Args({kShortTakeFrames, 1})
    ->Args({kShortTakeFrames, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ExportAnimationJob(benchmark::State& state) {
  const LongTake& take = Take();
  const Skeleton& skeleton = *take.rig.skeleton;
  CharacterPerformance animation;
  animation.rig_signature = RigSignature(skeleton);
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    animation.joints.push_back(skeleton.JointAt(j).name);
  }
  for (int f = 0; f < kExportFrames; ++f) {
    animation.frame.push_back(f);
    animation.ts_ms.push_back(f * 1000 / 30);
    animation.observed.push_back(true);
    animation.root.emplace_back(0.001 * f, 0.0, 0.95);
    std::vector<Eigen::Quaterniond> rotations;
    for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
      rotations.emplace_back(
          Eigen::AngleAxisd(0.3 * std::sin(0.05 * f + j), Eigen::Vector3d::UnitX()));
    }
    animation.rot.push_back(std::move(rotations));
  }
  const fs::path out = take.dir / "exports";
  for (auto _ : state) {
    benchmark::DoNotOptimize(ExportAnimationJob(
        animation, skeleton, take.rig.imported_mesh, out, "long", take.rig.mapping.get()));
  }
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kExportFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportAnimationJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace quorvel
