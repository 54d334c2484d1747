/*
 * Builds the data that project tests start from and offers probes to check what a project did to
 * it. Some functions make cameras, actor profiles and capture actors in memory, and WriteProject
 * saves cameras and profiles through the program's own save calls. Others write takes, rigs,
 * performances and animations straight under a folder the caller names. RecordFile, AgeFile and
 * AsideWorkOn are for looking before and after an action: what a file held, when it was written
 * and whether work on a path still runs.
 */
#include "ProjectTesting.h"

#include "core/AsideWork.h"
#include "core/Paths.h"
#include "skeleton/ActorPerformance.h"
#include "skeleton/CharacterPerformance.h"
#include "support/RigFbxFile.h"
#include "support/SyntheticRig.h"
#include "support/SyntheticSkin.h"
#include "takes/ActorPerformanceFiles.h"
#include "takes/CharacterAnimationFiles.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <cstdlib>

namespace quorvel::testing {

std::unique_ptr<ProjectController> MakeController(const std::filesystem::path& folder,
                                                  const std::filesystem::path& builtin_folder,
                                                  ProjectController::SteadyClock clock) {
  return MakeProjectController(folder, builtin_folder, std::move(clock));
}

// A missing path or a folder gives the default record, since the error_code overload returns false
// instead of throwing. The later write time call has no such overload, so a file that vanishes in
// between throws.
FileRecord RecordFile(const std::filesystem::path& file) {
  FileRecord record;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return record;
  record.exists = true;
  record.bytes = ReadFile(file);
  record.write_time = std::filesystem::last_write_time(file);
  return record;
}

// Going back an hour makes a later rewrite show as a newer time, even where the file system keeps
// coarse times. The file must exist, or this throws.
void AgeFile(const std::filesystem::path& file) {
  std::filesystem::last_write_time(file,
                                   std::filesystem::last_write_time(file) - std::chrono::hours(1));
}

CameraData CalibratedCamera(const std::string& id_path, double focal_px) {
  CameraData camera;
  camera.id_path = id_path;
  camera.name = "cam " + id_path;
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << focal_px, 0, 320, 0, focal_px, 180, 0, 0, 1);
  camera.intrinsics.D = (cv::Mat_<double>(1, 5) << 0.1, -0.05, 0.001, 0.002, 0.01);
  // A quarter turn about z: (1, 0, 0) goes to (0, 1, 0), while the transpose would send it to (0,
  // -1, 0), so a mix-up of the two shows.
  camera.extrinsics.R = (cv::Mat_<double>(3, 3) << 0, -1, 0, 1, 0, 0, 0, 0, 1);
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << 1.5, -2.0, 1.2);
  camera.resolution = CameraResolution::Res1280x720;
  camera.rotation = CameraRotation::Deg90;
  return camera;
}

std::shared_ptr<const ActorProfile> Profile(const std::string& id, const std::string& name) {
  ActorProfile profile;
  profile.id = id;
  profile.name = name;
  // A string, not the literal: GCC 12 takes the literal's short copy for an overlapping one.
  profile.schema_version = std::string("1");
  profile.height_m = 1.75f;
  return std::make_shared<const ActorProfile>(profile);
}

CaptureActor Captured(const std::string& actor_id,
                      const std::string& character,
                      std::optional<std::array<double, 3>> color) {
  CaptureActor actor;
  actor.actor_id = actor_id;
  actor.character = character;
  actor.color = color;
  return actor;
}

std::string CamerasText(const std::vector<CameraData>& cameras) {
  return CameraConfigsToJson(cameras).dump();
}

void WriteProject(const std::filesystem::path& folder,
                  const AppConfig& config,
                  const std::vector<CameraData>& cameras,
                  const std::vector<std::shared_ptr<const ActorProfile>>& profiles) {
  // Comes first because the save calls take no folder. The setting outlives this call.
  SetConfigDir(folder);
  SaveAppConfig(config);
  SaveCameraConfigs(CameraConfig{cameras});
  for (const auto& profile : profiles) SaveActorProfile(*profile);
}

void WritePlainTakes(const std::filesystem::path& folder, int count) {
  std::vector<std::string> names;
  for (int n = 0; n < count; ++n) {
    // The list starts empty and grows with each pass, so takes already in the folder are not
    // counted.
    names.push_back(NextTakeName(names));
    WriteFile(folder / "takes" / names.back() / "take.json",
              R"({"complete": true, "frame_count": 10, "actors": []})");
  }
}

void MakeOpenFailPartWay(const std::filesystem::path& folder) {
  WriteFile(folder / "rigs" / "hero.fbx", "a rig");
  // A plain file under this name keeps a folder from being made or listed there.
  WriteFile(folder / "characters", "a file where the characters go");
}

void WriteBuiltinRigs(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const Skeleton quor = SyntheticRig().Build();
  // The skin is built from the same skeleton it is written with; the second rig gets none.
  const SkinMesh skin = SyntheticSkin(quor, 7);
  WriteFile(folder / "Quor.fbx", RigFbxText(quor, &skin));
  WriteFile(folder / "Quorl.fbx", RigFbxText(SyntheticRig().Proportions(1.1).Build()));
}

std::string WritePerformance(const std::filesystem::path& results_dir, double shift) {
  ActorPerformance p;
  p.skeleton.AddJoint("Hips", -1, Eigen::Matrix4d::Identity());
  p.frame = {0};
  p.ts_ms = {0};
  p.observed = {true};
  // Only the root's x carries the shift: 0.5 gives (0.5, 0, 0.9), so two shifts give performances
  // that differ in that one number.
  p.root = {Eigen::Vector3d(shift, 0.0, 0.9)};
  p.rot = {{Eigen::Quaterniond::Identity()}};
  return WriteActorPerformance(TakeActorResultsDir(results_dir), p);
}

// The fingerprint and rig signature are stored as given, unchecked, so a caller can write an
// animation that no longer matches its performance or rig. The id names both the rig and the
// results folder.
void WriteAnimation(const std::filesystem::path& results_dir,
                    const std::string& id,
                    const std::string& fingerprint,
                    const std::string& rig_signature,
                    nlohmann::json options) {
  CharacterPerformance a;
  a.joints = {"Hips"};
  a.rig = id;
  a.rig_signature = rig_signature;
  a.actor_fingerprint = fingerprint;
  a.frame = {0};
  a.ts_ms = {0};
  a.observed = {true};
  a.root = {Eigen::Vector3d(0.0, 0.0, 0.9)};
  a.rot = {{Eigen::Quaterniond::Identity()}};
  a.options = std::move(options);
  WriteCharacterPerformance(TakeCharacterResultsDir(results_dir, id), a);
}

bool AsideWorkOn(const std::filesystem::path& path) {
  for (const std::string& what : AsideWork::Instance().Running()) {
    // Matches anywhere in the description, so a path ending in "take1" also matches work on
    // "take10".
    if (what.find(path.string()) != std::string::npos) return true;
  }
  return false;
}

}  // namespace quorvel::testing
