// Checks of an exported take FBX against the animation it was made from: the pose the export
// should hold at one of its frames, and Blender's importer asked where it puts the bones at
// chosen frames. A road that runs them needs both readers of the exports (assimp and Blender):
// QUORVEL_NEED_EXPORT_READERS in its SetUp skips it on a developer's machine without them and
// fails it under the test command, as every other need does.
//
// Thread safety: the test's main thread.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "skeleton/LoadedRig.h"
#include "skeleton/SkeletonPose.h"
#include "support/FbxTestSupport.h"
#include "support/ProcessProgress.h"
#include "support/SetUpNeeds.h"
#include "support/Subprocess.h"

#include <Eigen/Core>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Whether this test program was built with assimp, the independent reader of the exports.
#ifdef QUORVEL_HAVE_ASSIMP
inline constexpr bool kHaveAssimp = true;
#else
inline constexpr bool kHaveAssimp = false;
#endif

// Blender, whose importer is asked where it puts the bones.
inline constexpr const char* kBlender = "/usr/bin/blender";

// The export's frame `g` as the truth: the animation resampled at 30 fps (rotations slerped, the
// hips' position blended between the two source frames around the frame's time), converted to
// the rig's own skeleton through the rig's mapping.
inline SkeletonPose ExpectedExportPose(const CharacterPerformance& animation,
                                       const LoadedRig& rig,
                                       std::int64_t g) {
  const std::vector<std::int64_t>& ts = animation.ts_ms;
  const double time = static_cast<double>(ts.front()) + static_cast<double>(g) * 1000.0 / 30.0;
  std::size_t i = 0;
  while (i + 1 < ts.size() && time >= static_cast<double>(ts[i + 1])) ++i;
  const std::size_t o = std::min(i + 1, ts.size() - 1);
  const double w =
      ts[o] > ts[i]
          ? std::clamp(
                (time - static_cast<double>(ts[i])) / static_cast<double>(ts[o] - ts[i]), 0.0, 1.0)
          : 0.0;
  const Skeleton& skeleton = *rig.skeleton;
  SkeletonPose pose(skeleton);
  const std::int32_t hips = skeleton.HasJoint("Hips") ? skeleton.JointIndex("Hips") : 0;
  for (std::size_t j = 0; j < std::min(skeleton.JointCount(), animation.joints.size()); ++j) {
    const auto joint = static_cast<std::int32_t>(j);
    const Eigen::Vector3d translation =
        joint == hips ? Eigen::Vector3d((1.0 - w) * animation.root[i] + w * animation.root[o])
                      : pose.LocalTranslation(joint);
    pose.SetLocal(joint, animation.rot[i][j].slerp(w, animation.rot[o][j]), translation);
  }
  return rig.mapping->ToRigPose(pose);
}

// Blender's importer run on `fbx`: for its first armature, per export frame of `frames`
// (counted from 0), the posed head of every bone by name. Empty, with a test failure, when
// Blender failed; the report is written to `report_file`.
inline std::optional<nlohmann::json> BlenderPosedHeads(const std::filesystem::path& fbx,
                                                       const std::filesystem::path& report_file,
                                                       const std::vector<std::int64_t>& frames) {
  std::vector<std::string> argv = {kBlender,
                                   "-b",
                                   "--factory-startup",
                                   "--python-exit-code",
                                   "1",
                                   "--python",
                                   fbx::testing::ScriptPath("blender_fbx_report.py"),
                                   "--",
                                   fbx.string(),
                                   report_file.string()};
  // Blender counts frames from 1.
  for (const std::int64_t g : frames) argv.push_back(std::to_string(g + 1));
  Subprocess blender(argv, {});
  // Blender's start and import may take long on a busy machine: the wait fails only once it has
  // stopped working for a long while.
  const ProcessResult result = WaitWhileRunning(blender);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  if (result.exit_code != 0) return std::nullopt;
  std::ifstream in(report_file);
  const nlohmann::json report = nlohmann::json::parse(in);
  const nlohmann::json& armature = report.at("armatures").begin().value();
  nlohmann::json heads = nlohmann::json::object();
  for (const std::int64_t g : frames) {
    heads[std::to_string(g)] = armature.at("posed_heads").at(std::to_string(g + 1));
  }
  return heads;
}

// A bone head of Blender's report as a vector.
inline Eigen::Vector3d HeadOf(const nlohmann::json& head) {
  return {head.at(0).get<double>(), head.at(1).get<double>(), head.at(2).get<double>()};
}

}  // namespace quorvel::testing

// Both readers of the exports; returns from the calling function as QUORVEL_NEED does.
#define QUORVEL_NEED_EXPORT_READERS()                                                \
  do {                                                                               \
    QUORVEL_NEED(::quorvel::testing::kHaveAssimp,                                    \
                 "needs assimp to read the exports (scripts/setup.sh installs it)"); \
    QUORVEL_NEED(::quorvel::fbx::testing::FileExists(::quorvel::testing::kBlender),  \
                 "needs Blender (scripts/setup.sh installs it)");                    \
  } while (false)
