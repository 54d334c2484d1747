// The offline jobs at full length: processing one actor of a 4-camera studio take of 3,000
// frames (100 s) with hands, on one core (the process pinned to one CPU, so the fit's and the
// solves' threads share it) and on every core; and exporting 10,000 frames of an animation to
// FBX on a skinned rig. Counters: frames per second of the whole job.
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
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sched.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kTakeFrames = 3000;
constexpr int kExportFrames = 10000;

struct LongTake {
  testing::TempDir dir;
  fs::path take = dir / "T001";
  LoadedRig rig;

  LongTake() {
    const testing::SyntheticStudio studio =
        testing::StudioBuilder()
            .Cameras(4)
            .Frames(kTakeFrames)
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

const LongTake& Take() {
  static const std::unique_ptr<LongTake> take = std::make_unique<LongTake>();
  return *take;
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

// Arg 1: one core; arg 0: every core.
void BM_ProcessTakeJob(benchmark::State& state) {
  const LongTake& take = Take();
  OfflineJobOptions options;
  options.character = "hero";
  options.rig = "hero";
  const OfflineProgress progress = [](std::string_view, double) { return true; };
  const OneCpu cpu(state.range(0) == 1);
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const CharacterPerformance animation =
        ProcessTakeJob(take.take, take.rig.skeleton, options, progress);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(animation.root.data());
  }
  state.counters["frames_per_s"] = static_cast<double>(state.iterations()) * kTakeFrames / seconds;
}
BENCHMARK(BM_ProcessTakeJob)
    ->Arg(1)
    ->Arg(0)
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
