// Frames per second of the result files of a long take: an actor performance and a character
// animation of 18 000 frames (10 minutes at 30 fps) on 65 joints, written (lines, fingerprint,
// header) and read back whole. The files go to a folder under the system's temporary folder.
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using quorvel::ActorPerformance;
using quorvel::CharacterPerformance;

constexpr int kFrames = 18000;
constexpr int kJoints = 65;

std::filesystem::path BenchFolder(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("quorvel-takes-bench-" + std::to_string(::getpid())) / name;
}

// Per-frame lists with full-precision numbers, as a solver leaves them.
template <typename Performance>
void FillFrames(Performance& p) {
  for (int f = 0; f < kFrames; ++f) {
    p.frame.push_back(static_cast<std::uint64_t>(f));
    p.ts_ms.push_back(f * 1000LL / 30);
    p.observed.push_back(f % 17 != 0);
    p.root.emplace_back(0.001 * f, 0.5 * std::sin(0.01 * f), 0.95);
    std::vector<Eigen::Quaterniond> rotations;
    rotations.reserve(kJoints);
    for (int j = 0; j < kJoints; ++j) {
      rotations.emplace_back(
          Eigen::AngleAxisd(0.001 * f + 0.1 * j, Eigen::Vector3d(1.0, 0.3 * j, 0.7).normalized()));
    }
    p.rot.push_back(std::move(rotations));
  }
}

const ActorPerformance& Performance() {
  static const ActorPerformance performance = [] {
    ActorPerformance p;
    for (int j = 0; j < kJoints; ++j) {
      Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
      rest(2, 3) = 0.08;
      p.skeleton.AddJoint("mixamorig:Joint" + std::to_string(j), j - 1, rest);
    }
    FillFrames(p);
    return p;
  }();
  return performance;
}

const CharacterPerformance& Animation() {
  static const CharacterPerformance animation = [] {
    CharacterPerformance a;
    for (int j = 0; j < kJoints; ++j) a.joints.push_back("mixamorig:Joint" + std::to_string(j));
    FillFrames(a);
    return a;
  }();
  return animation;
}

void ReportFrames(benchmark::State& state) {
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}

void BM_WriteActorPerformance(benchmark::State& state) {
  const ActorPerformance& p = Performance();
  const auto folder = BenchFolder("actor");
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::WriteActorPerformance(folder, p));
  ReportFrames(state);
}
BENCHMARK(BM_WriteActorPerformance)->Unit(benchmark::kMillisecond);

void BM_ReadActorPerformance(benchmark::State& state) {
  const auto folder = BenchFolder("actor");
  quorvel::WriteActorPerformance(folder, Performance());
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::ReadActorPerformance(folder));
  ReportFrames(state);
}
BENCHMARK(BM_ReadActorPerformance)->Unit(benchmark::kMillisecond);

void BM_WriteCharacterAnimation(benchmark::State& state) {
  const CharacterPerformance& a = Animation();
  const auto folder = BenchFolder("character");
  for (auto _ : state) quorvel::WriteCharacterPerformance(folder, a);
  ReportFrames(state);
}
BENCHMARK(BM_WriteCharacterAnimation)->Unit(benchmark::kMillisecond);

void BM_ReadCharacterAnimation(benchmark::State& state) {
  const auto folder = BenchFolder("character");
  quorvel::WriteCharacterPerformance(folder, Animation());
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::ReadCharacterPerformance(folder));
  ReportFrames(state);
}
BENCHMARK(BM_ReadCharacterAnimation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(BenchFolder("").parent_path(), ignored);
  return 0;
}
