// The files the project benchmarks lay out: a file written whole, and one actor's results (a
// one-joint performance and an animation of it for each character named), written by the
// result-file writers as the offline jobs write them.
#pragma once

#include "skeleton/ActorPerformance.h"
#include "skeleton/CharacterPerformance.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace quorvel::bench {

inline void Write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// `seed` makes the performance, and so its fingerprint, differ from take to take.
inline void WriteResults(const std::filesystem::path& results,
                         int seed,
                         std::initializer_list<const char*> characters) {
  ActorPerformance p;
  p.skeleton.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  p.frame = {0};
  p.ts_ms = {0};
  p.observed = {true};
  p.root = {Eigen::Vector3d(0.001 * seed, 0.0, 0.9)};
  p.rot = {{Eigen::Quaterniond::Identity()}};
  const std::string fingerprint = WriteActorPerformance(TakeActorResultsDir(results), p);
  for (const char* id : characters) {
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

}  // namespace quorvel::bench
