#include "project/ProjectController.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/CharacterPerformance.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

constexpr int kTakes = 500;
constexpr int kActors = 3;
constexpr int kClips = 50;
const char* const kCharacters[] = {"default", "quorl", "hero"};

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Results of one actor: a performance and three character animations made from it.
void WriteResults(const fs::path& results, int seed) {
  ActorPerformance p;
  p.skeleton.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  p.frame = {0};
  p.ts_ms = {0};
  p.observed = {true};
  p.root = {Eigen::Vector3d(0.001 * seed, 0.0, 0.9)};
  p.rot = {{Eigen::Quaterniond::Identity()}};
  const std::string fingerprint = WriteActorPerformance(TakeActorResultsDir(results), p);
  for (const char* id : kCharacters) {
    CharacterPerformance a;
    a.joints = {"Hips"};
    a.rig = id;
    a.rig_signature = "0123456789abcdef";
    a.actor_fingerprint = fingerprint;
    a.frame = {0};
    a.ts_ms = {0};
    a.observed = {true};
    a.root = {Eigen::Vector3d(0.0, 0.0, 0.9)};
    a.rot = {{Eigen::Quaterniond::Identity()}};
    a.options = {{"retarget", true}, {"hands", true}, {"posture_correction", true}};
    WriteCharacterPerformance(TakeCharacterResultsDir(results, id), a);
  }
}

// A project of 500 takes with 3 actors and 3 character animations each, and 50 clips with
// their results, opened by a controller whose clock the benchmark moves.
struct Project {
  Project() {
    root = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "user");
    ::setenv("APPDATA", (root / "user").string().c_str(), 1);
    const fs::path project = root / "project";
    for (int t = 0; t < kTakes; ++t) {
      char name[16];
      std::snprintf(name, sizeof(name), "T%03d", t + 1);
      const fs::path take = project / "takes" / name;
      nlohmann::json doc = {{"complete", true},
                            {"frame_count", 600},
                            {"actor", {{"name", "A"}, {"id", "a"}}},
                            {"character", {{"id", "default"}, {"name", "Quor"}, {"rig", ""}}},
                            {"actors", nlohmann::json::array()}};
      for (int a = 0; a < kActors; ++a) {
        doc["actors"].push_back({{"name", "actor"}, {"color", {0.1, 0.2, 0.3}}});
        WriteResults(ActorResultsPath(take, a), t * kActors + a);
      }
      Write(take / "take.json", doc.dump());
      if (t == 0) touched = take / "take.json";
    }
    for (int c = 0; c < kClips; ++c) {
      const std::string name = "clip" + std::to_string(c);
      Write(project / "animations" / (name + ".fbx"), "clip");
      WriteResults(project / "derived" / name, c);
    }
    controller = std::make_unique<ProjectController>(
        project, root / "builtin" / "Quor.fbx", UserSettings(), [this] { return now.load(); });
  }
  ~Project() {
    controller.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One tick a second later: the take, animation and prop scans.
  void Rescan() {
    now += 2'000'000'000;
    controller->Tick();
  }

  fs::path root;
  fs::path touched;
  std::atomic<std::int64_t> now{10'000'000'000};
  std::unique_ptr<ProjectController> controller;
};

void BM_RescanUnchanged(benchmark::State& state) {
  Project project;
  project.Rescan();
  for (auto _ : state) project.Rescan();
  state.counters["takes"] = static_cast<double>(project.controller->takes()->size());
}
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RescanOneTakeTouched(benchmark::State& state) {
  Project project;
  project.Rescan();
  auto time = fs::last_write_time(project.touched);
  for (auto _ : state) {
    time += std::chrono::seconds(1);
    fs::last_write_time(project.touched, time);
    project.Rescan();
  }
}
BENCHMARK(BM_RescanOneTakeTouched)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
