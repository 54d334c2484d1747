// Per-call cost of the live solvers on the 65-joint synthetic rig. Run with
// --benchmark_repetitions=20 --benchmark_report_aggregates_only=true for the median; the p99
// comes from the per-repetition spread.
#include "pipeline/solve/BodySolver.h"
#include "pipeline/solve/FootContactSolver.h"
#include "pipeline/solve/HandSolver.h"
#include "pipeline/solve/JointLimiter.h"
#include "pipeline/solve/RigBodyFrame.h"
#include "skeleton/SkeletonPose.h"
#include "support/SyntheticRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace quorvel {
namespace {

// Every limited joint moved up to 2.5 radians away from rest, so every check does its work.
void BM_JointLimiterApply(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  JointLimiter limiter(skeleton, JointLimiterConfig{}, static_cast<std::int32_t>(state.range(0)));
  std::mt19937 rng(3);
  std::normal_distribution<double> normal;
  SkeletonPose pose(skeleton);
  std::vector<Eigen::Quaterniond> targets;
  for (const JointLimit& l : limiter.Limits()) {
    const Eigen::Vector3d axis(normal(rng), normal(rng), normal(rng));
    targets.push_back(l.rest * Eigen::Quaterniond(Eigen::AngleAxisd(2.5, axis.normalized())));
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t k = 0; k < targets.size(); ++k) {
      const std::int32_t j = limiter.Limits()[k].joint;
      pose.SetLocal(j, targets[k], pose.LocalTranslation(j));
    }
    state.ResumeTiming();
    limiter.Apply(0.033, pose);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_JointLimiterApply)->Arg(kBodyJoints)->Arg(kHandJoints);

// A walking step: both feet planted while the body drifts and bobs, so locks follow, the
// pelvis drops and both legs are solved every call.
void BM_FootContactSolverUpdate(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().Build();
  FootContactSolver solver(skeleton, LegIkConfig{});
  const std::int32_t hips = skeleton.JointIndex("mixamorig:Hips");
  const SkeletonPose rest(skeleton);
  const std::array<FootContactState, 2> planted = {FootContactState{true, 1.0, 0.0, 0.0},
                                                   FootContactState{true, 0.8, 0.0, 0.0}};
  double t = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    SkeletonPose pose = rest;
    t += 0.033;
    pose.SetLocal(hips,
                  pose.LocalRotation(hips),
                  pose.LocalTranslation(hips) +
                      Eigen::Vector3d(0.05 * std::sin(t), 0.0, 0.03 * std::sin(3.0 * t)));
    state.ResumeTiming();
    solver.Update(planted, t, pose);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_FootContactSolverUpdate);

// One live frame of the body solver on the rig with bones along X (so every written joint is
// converted between the rig's axes and the solver's): 64 keypoint frames of randomly turned
// joints, cycled, every keypoint valid, feet anchoring the root.
void BM_BodySolverSolve(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().BonesAlongX().Build();
  const SlotTable slots = RigBodyFrame(skeleton, RigFrameOffsets());
  SkeletonPose rest(skeleton);
  const BodyKeypoints rest_keypoints = AttachedKeypoints(slots, rest);
  RetargetingData calibration;
  calibration.ankle_height = {rest_keypoints[15].z, rest_keypoints[16].z};
  calibration.neutral_shoulder_dir = {Eigen::Vector3d(-0.95, 0.3, 0.0).normalized(),
                                      Eigen::Vector3d(0.95, 0.3, 0.0).normalized()};
  calibration.neutral_face_in_torso = Eigen::Matrix3d::Identity();
  std::mt19937 rng(5);
  std::normal_distribution<double> normal(0.0, 0.3);
  std::vector<BodyKeypointFrame> frames;
  for (int f = 0; f < 64; ++f) {
    SkeletonPose pose(skeleton);
    for (std::size_t j = 1; j < skeleton.JointCount(); ++j) {
      const std::int32_t i = static_cast<std::int32_t>(j);
      const Eigen::Vector3d v(normal(rng), normal(rng), normal(rng));
      pose.SetLocal(
          i,
          pose.LocalRotation(i) * Eigen::Quaterniond(Eigen::AngleAxisd(v.norm(), v.normalized())),
          pose.LocalTranslation(i));
    }
    BodyKeypointFrame frame;
    frame.keypoints = AttachedKeypoints(slots, pose);
    frame.weights.fill(0.9);
    frames.push_back(frame);
  }
  BodySolver solver(skeleton, calibration, BodySolverConfig{});
  SkeletonPose pose(skeleton);
  std::size_t f = 0;
  for (auto _ : state) {
    solver.Solve(frames[f % frames.size()], pose, 0.7, 0.2, 0.033);
    ++f;
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_BodySolverSolve);

// Per-call median and 99th percentile in microseconds, from each call's own time.
class CallTimes {
 public:
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() {
    times_.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_)
            .count());
  }
  void Report(benchmark::State& state) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state.counters["median_us"] = times_[times_.size() / 2];
    state.counters["p99_us"] = times_[std::min(times_.size() - 1, times_.size() * 99 / 100)];
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::vector<double> times_;
};

// One wrist step's twist split: with the elbow bent (forearm and wrist ranges) or straight
// (the upper arm's range too). The raw twist sweeps the ranges from call to call.
void BM_HandSolverApplyWrist(benchmark::State& state) {
  const bool straight = state.range(0) == 3;
  HandSolver solver(testing::SyntheticRig().Build());
  const Skeleton& skeleton = solver.axes().skeleton();
  const HandArmChain& chain = solver.arm_chain(1);
  SkeletonPose input(skeleton);
  if (!straight) {
    const std::int32_t forearm = chain.forearm;
    input.SetLocal(forearm,
                   input.LocalRotation(forearm) *
                       Eigen::Quaterniond(Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ())),
                   input.LocalTranslation(forearm));
  }
  SkeletonPose pose = input;
  CallTimes times;
  double twist = 0.0;
  for (auto _ : state) {
    twist = std::remainder(twist + 0.7, 6.283185307179586);
    const Eigen::Quaterniond t =
        Eigen::Quaterniond(Eigen::AngleAxisd(twist, chain.forearm_axis)) * chain.wrist_rest;
    times.Start();
    solver.ApplyWrist(pose, 1, t);
    times.Stop();
    benchmark::DoNotOptimize(pose);
  }
  times.Report(state);
}
BENCHMARK(BM_HandSolverApplyWrist)->Arg(2)->Arg(3);

// One live frame of both hands on the rig with bones along X: 64 keypoint frames of randomly
// turned wrists and fingers, cycled, every keypoint valid.
void BM_HandSolverSolve(benchmark::State& state) {
  const Skeleton skeleton = testing::SyntheticRig().BonesAlongX().Build();
  HandSolver solver(skeleton);
  std::mt19937 rng(9);
  std::normal_distribution<double> normal(0.0, 0.3);
  std::vector<HandKeypointFrame> frames;
  for (int f = 0; f < 64; ++f) {
    SkeletonPose pose(skeleton);
    for (std::size_t j = 1; j < skeleton.JointCount(); ++j) {
      if (skeleton.JointAt(j).name.find("Hand") == std::string::npos) continue;
      const std::int32_t i = static_cast<std::int32_t>(j);
      const Eigen::Vector3d v(normal(rng), normal(rng), normal(rng));
      pose.SetLocal(
          i,
          pose.LocalRotation(i) * Eigen::Quaterniond(Eigen::AngleAxisd(v.norm(), v.normalized())),
          pose.LocalTranslation(i));
    }
    HandKeypointFrame frame;
    for (int side = 0; side < 2; ++side) {
      const std::string wrist = skeleton.StandardNames().at(side == 0 ? 9 : 13);
      auto& k = side == 0 ? frame.left : frame.right;
      std::vector<std::string> names = {wrist};
      for (const char* digit : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
        for (int s = 1; s <= 4; ++s) names.push_back(wrist + digit + std::to_string(s));
      }
      for (std::size_t slot = 0; slot < names.size(); ++slot) {
        const Eigen::Vector3d at = pose.GlobalPosition(skeleton.JointIndex(names[slot]));
        k[slot] = {at.x(), at.y(), at.z(), true};
      }
    }
    frame.left_weights.fill(0.9);
    frame.right_weights.fill(0.9);
    frames.push_back(frame);
  }
  const SkeletonPose rest(skeleton);
  SkeletonPose pose = rest;
  CallTimes times;
  std::size_t f = 0;
  for (auto _ : state) {
    times.Start();
    solver.Solve(frames[f % frames.size()], pose);
    times.Stop();
    ++f;
    benchmark::DoNotOptimize(pose);
  }
  times.Report(state);
}
BENCHMARK(BM_HandSolverSolve);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
