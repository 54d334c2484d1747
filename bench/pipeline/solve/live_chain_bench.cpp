// Cost per actor-frame of the whole live solve chain (conditioning, body, limits, feet, hands,
// hand shapes) on the synthetic rig walking with its fingers curling, 5 mm noise: the body
// alone, both hands, and three actors in sequence beside the 33 ms tick. Each benchmark gives
// the median and p99 of single frames and the mean per part, in microseconds. Run on one core
// (taskset -c 0).
#include "BodySolverScene.h"
#include "HandSolverScene.h"
#include "support/LiveSolveChain.h"
#include "support/SkeletonFitScene.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace quorvel {
namespace {

constexpr double kDt = 1.0 / 30.0;
constexpr std::size_t kFrames = 240;

struct BenchTake {
  std::shared_ptr<const Skeleton> skeleton;
  BodyKeypointFrame standing;
  std::vector<BodyKeypointFrame> body;
  std::vector<HandKeypointFrame> hands;
};

const BenchTake& Take() {
  static const BenchTake take = [] {
    BenchTake t;
    const Skeleton rig = testing::SyntheticRig().Build();
    t.skeleton = std::make_shared<const Skeleton>(rig);
    const testing::BodySolverScene scene(rig);
    const testing::HandSolverScene hands(rig);
    const testing::SkeletonFitScene fit(rig);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.005);
    SkeletonPose rest(rig);
    t.standing = scene.Keypoints(rest);
    for (const State& state : fit.MakeMotion(testing::Motion::kWalk, kFrames)) {
      SkeletonPose pose = scene.Pose(fit.JointRotations(state), state.root);
      const double curl = 0.45 * (1.0 - std::cos(2.0 * M_PI * t.body.size() * kDt / 2.0));
      testing::HandPoseSpec spec;
      for (testing::FingerAngles& finger : spec.fingers) finger = {curl, 0.0, curl, curl};
      for (int side = 0; side < 2; ++side) hands.LayOutFingers(pose, side, spec);
      BodyKeypointFrame body = scene.Keypoints(pose);
      for (Keypoint3D& k : body.keypoints) {
        k.x += noise(rng);
        k.y += noise(rng);
        k.z += noise(rng);
      }
      t.body.push_back(body);
      t.hands.push_back(hands.Keypoints(pose, 0.005, &rng));
    }
    return t;
  }();
  return take;
}

std::unique_ptr<testing::LiveSolveChain> CalibratedChain() {
  const BenchTake& take = Take();
  auto chain = std::make_unique<testing::LiveSolveChain>(take.skeleton, PipelineConfig{});
  while (!chain->AddStandingFrame(take.standing)) {
  }
  return chain;
}

// Animates `actors` chains per iteration, with or without hand keypoints; reports the median
// and p99 of one iteration and the mean per part of one actor-frame.
void BM_LiveChain(benchmark::State& state) {
  const bool with_hands = state.range(0) != 0;
  const auto actors = static_cast<std::size_t>(state.range(1));
  const BenchTake& take = Take();
  std::vector<std::unique_ptr<testing::LiveSolveChain>> chains;
  for (std::size_t a = 0; a < actors; ++a) chains.push_back(CalibratedChain());
  const HandPoseSetting setting;
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t f = i % kFrames;
    const auto start = std::chrono::steady_clock::now();
    for (auto& chain : chains) {
      benchmark::DoNotOptimize(chain->Animate(static_cast<double>(i) * kDt,
                                              take.body[f],
                                              with_hands ? &take.hands[f] : nullptr,
                                              setting));
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    ++i;
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  const double frames = static_cast<double>(i * actors) * 1e-6;  // per actor-frame, in us
  testing::ChainStageTimes sum;
  for (const auto& chain : chains) {
    const testing::ChainStageTimes& t = chain->times();
    sum.filters += t.filters;
    sum.body += t.body;
    sum.limiters += t.limiters;
    sum.feet += t.feet;
    sum.hands += t.hands;
    sum.shapes += t.shapes;
  }
  state.counters["filters_us"] = sum.filters / frames;
  state.counters["body_us"] = sum.body / frames;
  state.counters["limiters_us"] = sum.limiters / frames;
  state.counters["feet_us"] = sum.feet / frames;
  state.counters["hands_us"] = sum.hands / frames;
  state.counters["shapes_us"] = sum.shapes / frames;
}
BENCHMARK(BM_LiveChain)
    ->ArgNames({"hands", "actors"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 3})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
