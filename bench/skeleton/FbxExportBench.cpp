// FBX export of a long take: a 65-joint skeleton animated over 10 000 frames (5.5 minutes at
// 30 fps) with a skinned mesh of about 20 000 vertices, fed pose by pose to FbxAnimationWriter
// and saved. Reports the time of the whole export, split into keying (AddFrame) and saving,
// and the peak memory it takes above what the process held before (the peak resident set,
// reset through /proc/self/clear_refs before each run), with the size of the file.
#include "core/Log.h"
#include "skeleton/FbxAnimationWriter.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using quorvel::Skeleton;
using quorvel::SkeletonPose;
using quorvel::SkinMesh;

constexpr int kJoints = 65;
constexpr int kVerticesPerJoint = 308;  // 20 020 vertices
constexpr int kDistinctPoses = 97;      // poses are cycled: building them is not measured

// A humanoid-sized tree: a trunk with chains of five branching from it.
Skeleton BenchSkeleton() {
  Skeleton skeleton;
  for (int j = 0; j < kJoints; ++j) {
    Eigen::Matrix4d rest = Eigen::Matrix4d::Identity();
    rest.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.1 * j, Eigen::Vector3d(1, 0.5, 0.2).normalized()).toRotationMatrix();
    rest.topRightCorner<3, 1>() = j == 0 ? Eigen::Vector3d(0, 0, 1) : Eigen::Vector3d(0, 0, 0.08);
    skeleton.AddJoint(
        "mixamorig:Joint" + std::to_string(j), j == 0 ? -1 : (j % 5 == 1 ? j / 5 : j - 1), rest);
  }
  return skeleton;
}

// Vertices around each joint, each bound to its joint and its parent; triangles of
// consecutive vertices.
SkinMesh BenchMesh(const Skeleton& skeleton) {
  std::mt19937 rng(65);
  std::uniform_real_distribution<float> jitter(-0.03f, 0.03f);
  SkeletonPose rest(skeleton);
  SkinMesh mesh;
  for (int j = 0; j < kJoints; ++j) {
    const Eigen::Vector3f centre = rest.GlobalPosition(j).cast<float>();
    const std::int32_t parent = skeleton.JointAt(static_cast<std::size_t>(j)).parent;
    for (int v = 0; v < kVerticesPerJoint; ++v) {
      quorvel::SkinVertex vertex;
      vertex.position = centre + Eigen::Vector3f(jitter(rng), jitter(rng), jitter(rng));
      vertex.normal = Eigen::Vector3f(jitter(rng), jitter(rng), 1.0f).normalized();
      vertex.joints = {j, parent, -1, -1};
      vertex.weights = {parent < 0 ? 1.0f : 0.7f, parent < 0 ? 0.0f : 0.3f, 0.0f, 0.0f};
      mesh.vertices.push_back(vertex);
    }
  }
  for (std::uint32_t i = 0; i + 2 < mesh.vertices.size(); i += 3) {
    mesh.indices.insert(mesh.indices.end(), {i, i + 1, i + 2});
  }
  return mesh;
}

std::vector<SkeletonPose> BenchPoses(const Skeleton& skeleton) {
  std::vector<SkeletonPose> poses;
  for (int p = 0; p < kDistinctPoses; ++p) {
    SkeletonPose pose(skeleton);
    for (int j = 0; j < kJoints; ++j) {
      const Eigen::Matrix4d& rest = skeleton.JointAt(static_cast<std::size_t>(j)).rest;
      const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.8 * std::sin(0.3 * p + j),
                                                      Eigen::Vector3d(0.3, 1, 0.5).normalized()));
      Eigen::Vector3d t = rest.topRightCorner<3, 1>();
      if (j == 0) t += Eigen::Vector3d(0.01 * p, 0.02 * std::sin(0.1 * p), 0);
      pose.SetLocal(j, Eigen::Quaterniond(rest.topLeftCorner<3, 3>()) * turn, t);
    }
    poses.push_back(pose);
  }
  return poses;
}

// Resident set (current and peak since the last reset), in MiB, from /proc/self/status.
double StatusMiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::stod(line.substr(std::string(field).size())) / 1024.0;
  }
  return 0.0;
}

// Gives freed memory back first, so that the baseline is what the process really holds.
void ResetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_ExportTake(benchmark::State& state) {
  quorvel::DefaultLogger()->set_level(spdlog::level::warn);
  const int frames = static_cast<int>(state.range(0));
  const bool with_mesh = state.range(1) != 0;
  const Skeleton skeleton = BenchSkeleton();
  const auto mesh = with_mesh ? std::make_shared<const SkinMesh>(BenchMesh(skeleton)) : nullptr;
  const std::vector<SkeletonPose> poses = BenchPoses(skeleton);
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string name = "quorvel_bench_export_" + std::to_string(::getpid());
  double keying_s = 0, saving_s = 0, peak_growth_mib = 0;
  for (auto _ : state) {
    ResetPeakRss();
    const double before_mib = StatusMiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    {
      quorvel::FbxAnimationWriter writer(mesh);
      writer.Begin(folder.string(), name);
      for (int f = 0; f < frames; ++f) {
        writer.AddFrame(skeleton, poses[static_cast<std::size_t>(f % kDistinctPoses)], f / 30.0);
      }
      const auto keyed = std::chrono::steady_clock::now();
      writer.Save();
      keying_s += std::chrono::duration<double>(keyed - start).count();
      saving_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - keyed).count();
    }
    peak_growth_mib = std::max(peak_growth_mib, StatusMiB("VmHWM:") - before_mib);
  }
  const std::filesystem::path file = folder / (name + ".fbx");
  const double iterations = static_cast<double>(state.iterations());
  state.counters["keying_ms"] = 1e3 * keying_s / iterations;
  state.counters["saving_ms"] = 1e3 * saving_s / iterations;
  state.counters["us_per_frame"] = 1e6 * keying_s / iterations / frames;
  state.counters["peak_MiB"] = peak_growth_mib;
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  std::filesystem::remove(file);
}
BENCHMARK(BM_ExportTake)
    ->ArgNames({"frames", "mesh"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
