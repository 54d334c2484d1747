// Per-frame cost of a pose (every joint set, then every global read) and of converting poses
// through a rig mapping, and the cost of the per-load work on a rig: its signature, the
// automatic joint map and the rig mapping.
#include "skeleton/JointMatching.h"
#include "skeleton/RigCheck.h"
#include "skeleton/RigMapping.h"
#include "skeleton/RigSignature.h"
#include "skeleton/SkeletonPose.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using quorvel::Skeleton;

// A 65-joint Mixamo-named skeleton: the trunk, then chains for the limbs and fingers; with
// `armature`, below an "Armature" root that the rig mapping folds into the hips.
Skeleton MixamoLikeRig(bool armature = false) {
  Skeleton s;
  Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
  rest(2, 3) = 0.1;
  if (armature) s.AddJoint("Armature", -1, rest);
  const auto add = [&](const std::string& name, const std::string& parent) {
    s.AddJoint("mixamorig:" + name,
               parent.empty() ? (armature ? 0 : -1) : s.JointIndex("mixamorig:" + parent),
               rest);
  };
  const char* trunk[] = {"Hips", "Spine", "Spine1", "Spine2", "Neck", "Head", "HeadTop_End"};
  for (int i = 0; i < 7; ++i) add(trunk[i], i == 0 ? "" : trunk[i - 1]);
  for (const std::string side : {"Left", "Right"}) {
    add(side + "Shoulder", "Spine2");
    add(side + "Arm", side + "Shoulder");
    add(side + "ForeArm", side + "Arm");
    add(side + "Hand", side + "ForeArm");
    for (const std::string& finger : quorvel::FingerJointNames("", side)) {
      const char k = finger.back();
      add(finger, k == '1' ? side + "Hand" : finger.substr(0, finger.size() - 1) + char(k - 1));
    }
    add(side + "UpLeg", "Hips");
    add(side + "Leg", side + "UpLeg");
    add(side + "Foot", side + "Leg");
    add(side + "ToeBase", side + "Foot");
    add(side + "Toe_End", side + "ToeBase");
  }
  return s;
}

void BM_PoseFullUpdate(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig();
  quorvel::SkeletonPose pose(rig);
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()));
  for (auto _ : state) {
    for (int i = 0; i < static_cast<int>(pose.JointCount()); ++i) {
      pose.SetLocal(i, q, pose.LocalTranslation(i));
    }
    for (int i = 0; i < static_cast<int>(pose.JointCount()); ++i) {
      benchmark::DoNotOptimize(pose.GlobalPosition(i));
    }
  }
}
BENCHMARK(BM_PoseFullUpdate);

void BM_RigSignature(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig();
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::RigSignature(rig));
}
BENCHMARK(BM_RigSignature);

void BM_GuessJointMap(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig();
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::GuessJointMap(rig));
}
BENCHMARK(BM_GuessJointMap);

// Without "Spine1" in the joint map, so that one trunk joint folds as well as the armature.
quorvel::RigMapping FoldingMapping(const Skeleton& rig) {
  quorvel::ResolvedJointMap map = quorvel::GuessJointMap(rig);
  map.erase("Spine1");
  return quorvel::BuildRigMapping(rig, map, nullptr);
}

void BM_BuildRigMapping(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig(true);
  const quorvel::ResolvedJointMap map = quorvel::GuessJointMap(rig);
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::BuildRigMapping(rig, map, nullptr));
}
BENCHMARK(BM_BuildRigMapping);

// Driving a character's rig from a standard pose, once per frame and character.
void BM_ToRigPose(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig(true);
  const quorvel::RigMapping mapping = FoldingMapping(rig);
  const quorvel::SkeletonPose standard(mapping.standard);
  for (auto _ : state) benchmark::DoNotOptimize(mapping.ToRigPose(standard));
}
BENCHMARK(BM_ToRigPose);

void BM_FromRigPose(benchmark::State& state) {
  const Skeleton rig = MixamoLikeRig(true);
  const quorvel::RigMapping mapping = FoldingMapping(rig);
  const quorvel::SkeletonPose rig_pose(mapping.rig);
  for (auto _ : state) benchmark::DoNotOptimize(mapping.FromRigPose(rig_pose));
}
BENCHMARK(BM_FromRigPose);

}  // namespace

BENCHMARK_MAIN();
