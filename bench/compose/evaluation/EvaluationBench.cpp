// Composition evaluation on one core.
//
// Evaluate: 8 synthetic-rig characters, each with two 10 s clips at 30 fps (four of them
// continuing with a second of overlap, the other four as captured, one after the other), 20
// props (10 primitives, 10 crates, 4 of the props in hands), 4 cameras (two aiming at heads with
// smoothing 0.25, one with pan and tilt keys, one on a 20-key path at even speed) and 2 lights,
// evaluated at 600 times through the transitions with the controller's cache (and without it
// for comparison). Counters: median_ms, p99_ms and worst_ms over the 600 times, first_ms
// the first of them (the cache still empty). Run from the
// repository's root (the crate fixture is found under tests/data).
//
// Hostile: a new cache's three evaluations (a NaN time, 9.5 s, 30 s) with a continuing
// character's earlier clip slowed to 1e-300 or 1e-6.
//
// Resolve: a second pass with nothing changed over that scene's project files, and over 50
// characters of 20 clip sources each; first_ms is the first pass (loading everything).
//
// Fit: FitScalarKeys on 3,600 pan samples at 60 Hz with 0.2° jitter and a tolerance of 0.05°.
#include "compose/document/CompositionValidation.h"
#include "compose/document/KeyTracks.h"
#include "compose/document/PrimitiveMesh.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ResolveLookups.h"
#include "skeleton/PropImport.h"
#include "support/ComposeScenes.h"
#include "support/FbxTestSupport.h"
#include "support/PlaybackResults.h"
#include "support/SyntheticRig.h"
#include "support/TempDir.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keeps the process on one CPU, as the targets are for one core.
void PinToOneCore() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  sched_setaffinity(0, sizeof(set), &set);
}

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Entity Placed(const std::string& id, const Eigen::Vector3d& at) {
  Entity entity;
  entity.id = id;
  entity.transform.t = at;
  return entity;
}

// The evaluation scene with its resolved data held in memory.
struct Scene {
  CompositionDocument document;
  ResolvedComposition resolved;
  CompositionCheck check;

  Scene() {
    const auto rig = std::make_shared<const Skeleton>(quorvel::testing::SyntheticRig().Build());
    const auto crate = std::make_shared<const SkinMesh>(
        ImportPropMesh(quorvel::fbx::testing::FixturePath("prop_crate.fbx")));
    for (int c = 0; c < 8; ++c) {
      const std::string id = "hero" + std::to_string(c);
      Entity hero = Placed(id, Eigen::Vector3d(2.0 * c, 0.0, 0.0));
      hero.character = CharacterComponent{"hero", std::nullopt};
      const bool continuing = c < 4;
      hero.animation = std::vector<ClipInstance>{
          quorvel::testing::MakeClip("A", 0.0, 0.0, 10.0),
          quorvel::testing::MakeClip("B",
                                     continuing ? 9.0 : 10.0,
                                     0.0,
                                     10.0,
                                     1.0,
                                     continuing ? RootMode::kContinue : RootMode::kWorld)};
      ResolvedEntity& entry = resolved.entities[id];
      entry.skeleton = rig;
      entry.clip_performances["A"] = std::make_shared<const CharacterPerformance>(
          quorvel::testing::CmuPerformance(*rig, 300, 30.0, 0, 0));
      entry.clip_performances["B"] = std::make_shared<const CharacterPerformance>(
          quorvel::testing::CmuPerformance(*rig, 300, 30.0, 0, 200 + 40 * c));
      document.entities.push_back(hero);
    }
    const PrimitiveShape shapes[] = {PrimitiveShape::kBox,
                                     PrimitiveShape::kCylinder,
                                     PrimitiveShape::kSphere,
                                     PrimitiveShape::kPlane,
                                     PrimitiveShape::kWedge};
    for (int p = 0; p < 20; ++p) {
      const std::string id = "prop" + std::to_string(p);
      Entity prop = Placed(id, Eigen::Vector3d(p * 0.5, 3.0, 0.0));
      prop.prop = PropComponent();
      if (p < 4)
        prop.parent = ParentRef{"hero" + std::to_string(p * 2), p % 2 ? "LeftHand" : "RightHand"};
      ResolvedEntity& entry = resolved.entities[id];
      entry.skeleton = DefaultSkeleton();
      if (p % 2 == 0) {
        prop.prop->shape = shapes[p / 2 % 5];
        entry.mesh =
            std::make_shared<const SkinMesh>(BuildPrimitiveMesh(prop.prop->shape, prop.prop->size));
      } else {
        prop.prop->mesh = "crate";
        entry.mesh = crate;
      }
      document.entities.push_back(prop);
    }
    for (int k = 0; k < 2; ++k) {
      Entity camera = Placed("aim" + std::to_string(k), Eigen::Vector3d(4.0 * k, -6.0, 1.6));
      camera.camera = CameraComponent();
      camera.aim =
          AimComponent{AimTarget{"hero" + std::to_string(k * 2), "Head", {0.0, 0.2}}, 0.25};
      document.entities.push_back(camera);
    }
    Entity operated = Placed("operated", Eigen::Vector3d(0, -8, 1.5));
    operated.camera = CameraComponent();
    for (int k = 0; k < 20; ++k) {
      SetChannelKey(operated.keys, KeyChannel::kPan, k, 10.0 * std::sin(k * 0.4), 30.0);
      SetChannelKey(operated.keys, KeyChannel::kTilt, k, 3.0 * std::cos(k * 0.3), 30.0);
    }
    document.entities.push_back(operated);
    Entity dolly = Placed("dolly", Eigen::Vector3d::Zero());
    dolly.camera = CameraComponent();
    dolly.keys.timing.even = true;
    for (int k = 0; k < 20; ++k) {
      Transform at;
      at.t = Eigen::Vector3d(8.0 * std::cos(k * 0.3), 8.0 * std::sin(k * 0.3) - 4.0, 1.5 + 0.1 * k);
      SetTransformKey(dolly.keys.transform, k, at, 30.0);
    }
    document.entities.push_back(dolly);
    for (int k = 0; k < 2; ++k) {
      Entity light = Placed("light" + std::to_string(k), Eigen::Vector3d(0, 0, 5));
      light.light = LightComponent();
      light.light->kind = k == 0 ? LightKind::kSun : LightKind::kPoint;
      document.entities.push_back(light);
    }
    check = ValidateComposition(document);
    if (!check.problems.empty()) throw std::runtime_error(check.problems.front().message);
  }
};

const Scene& TheScene() {
  static const Scene scene;
  return scene;
}

// 600 times through the transitions (9 to 10 s), in playback order.
void EvaluateAt600Times(benchmark::State& state, bool cached) {
  PinToOneCore();
  const Scene& scene = TheScene();
  std::vector<double> durations;
  double first_ms = 0.0;
  for (auto _ : state) {
    EvaluationCache cache;
    durations.clear();
    for (int k = 0; k < 600; ++k) {
      const double t = 9.0 + k / 600.0;
      const Clock::time_point begin = Clock::now();
      ScenePose pose = EvaluateComposition(
          scene.document, scene.check, scene.resolved, t, cached ? &cache : nullptr);
      durations.push_back(Milliseconds(Clock::now() - begin));
      benchmark::DoNotOptimize(pose);
    }
    first_ms = durations.front();
  }
  state.counters["first_ms"] = first_ms;
  std::sort(durations.begin(), durations.end());
  state.counters["median_ms"] = durations[durations.size() / 2];
  state.counters["p99_ms"] = durations[durations.size() * 99 / 100];
  state.counters["worst_ms"] = durations.back();
}

void BM_EvaluateComposition(benchmark::State& state) { EvaluateAt600Times(state, true); }
void BM_EvaluateCompositionUncached(benchmark::State& state) { EvaluateAt600Times(state, false); }
BENCHMARK(BM_EvaluateComposition)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvaluateCompositionUncached)->Unit(benchmark::kMillisecond)->Iterations(1);

// The scene with the earlier clip of a continuing character slowed to 1e-300 (its transition
// then ends after 10³⁰⁰ s: the runs stop at their step limit) or 1e-6, evaluated with a new
// cache at a time that is not finite and in the transition: the controller's worst case.
void BM_EvaluateHostile(benchmark::State& state) {
  PinToOneCore();
  Scene scene = TheScene();
  (*scene.document.entities[0].animation)[0].speed = state.range(0) == 0 ? 1e-300 : 1e-6;
  for (auto _ : state) {
    EvaluationCache cache;
    for (const double t : {std::nan(""), 9.5, 30.0}) {
      ScenePose pose = EvaluateComposition(scene.document, scene.check, scene.resolved, t, &cache);
      benchmark::DoNotOptimize(pose);
    }
  }
}
BENCHMARK(BM_EvaluateHostile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A project on disk: the playback take's rig, `sources` takes with a hero animation each, a
// crate prop; and a document of `characters` heroes playing `clips` clips each (source k of
// clip k), with the scene's 20 props.
struct ResolveProject {
  quorvel::testing::TempDir folder;
  quorvel::testing::PlaybackTake take;
  CompositionDocument document;
  ResolveLookups lookups;

  ResolveProject(int characters, int clips) {
    take = quorvel::testing::WritePlaybackTake(folder.path());
    const CharacterPerformance animation =
        quorvel::testing::CmuPerformance(*take.skeleton, 60, 30.0, 0);
    for (int s = 1; s < clips; ++s) {
      WriteCharacterPerformance(
          TakeCharacterResultsDir(take.project / "takes" / ("S" + std::to_string(s)),
                                  quorvel::testing::PlaybackTake::kCharacter),
          animation);
    }
    fs::create_directories(take.project / "props");
    fs::copy_file(quorvel::fbx::testing::FixturePath("prop_crate.fbx"),
                  take.project / "props" / "crate.fbx");
    for (int c = 0; c < characters; ++c) {
      Entity hero = Placed("hero" + std::to_string(c), Eigen::Vector3d::Zero());
      hero.character = CharacterComponent{quorvel::testing::PlaybackTake::kCharacter, std::nullopt};
      hero.animation.emplace();
      for (int k = 0; k < clips; ++k) {
        ClipInstance clip = quorvel::testing::MakeClip("k" + std::to_string(k), k, 0.0, 1.0);
        clip.source.id = k == 0 ? "T001" : "S" + std::to_string(k);
        hero.animation->push_back(clip);
      }
      document.entities.push_back(hero);
    }
    for (const Entity& entity : TheScene().document.entities) {
      if (entity.prop) document.entities.push_back(entity);
    }
    auto listed = std::make_shared<ProjectCharacters>();
    CharacterEntry entry;
    entry.info = CharacterInfo{
        quorvel::testing::PlaybackTake::kCharacter, "Hero", quorvel::testing::PlaybackTake::kRig};
    entry.rig_path = take.rig_file;
    entry.usable = true;
    listed->characters = {entry};
    lookups = MakeResolveLookups(
        ResolveListings{listed, nullptr, nullptr, nullptr}, take.project / "takes", take.project);
  }
};

void ResolveAgain(benchmark::State& state, int characters, int clips) {
  PinToOneCore();
  ResolveProject project(characters, clips);
  const Clock::time_point begin = Clock::now();
  const ResolvedComposition first = ResolveComposition(project.document, project.lookups, nullptr);
  const double first_ms = Milliseconds(Clock::now() - begin);
  for (auto _ : state) {
    ResolvedComposition again = ResolveComposition(project.document, project.lookups, &first);
    benchmark::DoNotOptimize(again);
  }
  state.counters["first_ms"] = first_ms;
}

// The evaluation scene's 8 characters of 2 clip sources each.
void BM_ResolveAgainScene(benchmark::State& state) { ResolveAgain(state, 8, 2); }
void BM_ResolveAgain50x20(benchmark::State& state) { ResolveAgain(state, 50, 20); }
BENCHMARK(BM_ResolveAgainScene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveAgain50x20)->Unit(benchmark::kMillisecond);

void BM_FitScalarKeys(benchmark::State& state) {
  PinToOneCore();
  std::mt19937 random(1);
  std::normal_distribution<double> jitter(0.0, 0.2);
  std::vector<std::pair<double, double>> samples;
  for (int k = 0; k < 3600; ++k) {
    const double t = k / 60.0;
    samples.emplace_back(t, 30.0 * std::sin(t * 0.3) + 5.0 * std::sin(t * 1.7) + jitter(random));
  }
  std::size_t keys = 0;
  for (auto _ : state) {
    const std::vector<ScalarKey> fitted = FitScalarKeys(samples, 0.05);
    keys = fitted.size();
    benchmark::DoNotOptimize(fitted);
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_FitScalarKeys)->Unit(benchmark::kMillisecond);

}  // namespace
