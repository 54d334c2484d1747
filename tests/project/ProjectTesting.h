// Helpers of the project controller's tests: a clock the test moves by hand, a controller
// built on a folder, and records of files that tell whether something rewrote them.
#pragma once

#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "core/UserSettings.h"
#include "project/ProjectController.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {

inline void PrintTo(const AppConfig& value, std::ostream* os) {
  *os << AppConfigToJson(value).dump();
}

namespace testing {

// A steady clock the test sets; starts at 10 s.
class ManualClock {
 public:
  ProjectController::SteadyClock Function() const {
    return [now = now_] { return now->load(); };
  }
  void Set_ns(std::int64_t now) { now_->store(now); }
  std::int64_t Now_ns() const { return now_->load(); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ =
      std::make_shared<std::atomic<std::int64_t>>(10'000'000'000);
};

// A controller on `folder` with default user settings; the built-in rig is
// <builtin folder>/Quor.fbx, which need not exist.
std::unique_ptr<ProjectController> MakeController(
    const std::filesystem::path& folder,
    const std::filesystem::path& builtin_folder = std::filesystem::path("/nonexistent-builtin"),
    ProjectController::SteadyClock clock = ProjectController::SteadyClock());

// The bytes and write time of a file, or its absence; equal records mean nothing touched it.
struct FileRecord {
  bool exists = false;
  std::string bytes;
  std::filesystem::file_time_type write_time;
  bool operator==(const FileRecord&) const = default;
};
FileRecord RecordFile(const std::filesystem::path& file);
// Puts the file's write time an hour back, so that any rewrite shows in its write time even
// within the file system's time resolution.
void AgeFile(const std::filesystem::path& file);

// A camera whose every matrix differs from the defaults.
CameraData CalibratedCamera(const std::string& id_path, double focal_px);
// A profile with an id, a name and a height.
std::shared_ptr<const ActorProfile> Profile(const std::string& id, const std::string& name);
// A capture actor with a colour.
CaptureActor Captured(const std::string& actor_id,
                      const std::string& character,
                      std::optional<std::array<double, 3>> color);

// The cameras as their JSON text, which shows shapes and values.
std::string CamerasText(const std::vector<CameraData>& cameras);

// Writes config.json, cameras.json and actors/<id>.json of a project folder through the core
// writers, as a project that was saved before.
void WriteProject(const std::filesystem::path& folder,
                  const AppConfig& config,
                  const std::vector<CameraData>& cameras,
                  const std::vector<std::shared_ptr<const ActorProfile>>& profiles);

// Writes `count` complete takes without actors into <folder>/takes, named as the take writer
// names them (T001, T002, ...).
void WritePlainTakes(const std::filesystem::path& folder, int count);

// Makes the open of `folder` fail part-way, after its config.json, cameras.json and actors were
// read: a rig that no character claims is to become one, and where the characters go there is
// a file.
void MakeOpenFailPartWay(const std::filesystem::path& folder);

// Writes the two built-in rigs into `folder`: Quor.fbx, the skinned synthetic humanoid, and
// Quorl.fbx, a taller variant without skin.
void WriteBuiltinRigs(const std::filesystem::path& folder);

// Results of an actor written by the result-file writers into an actor's results folder (a
// take folder or a clip's results folder): a one-joint performance, whose fingerprint it
// returns (`shift` makes it differ), and a character's animation.
std::string WritePerformance(const std::filesystem::path& results_dir, double shift);
void WriteAnimation(const std::filesystem::path& results_dir,
                    const std::string& id,
                    const std::string& fingerprint,
                    const std::string& rig_signature = "",
                    nlohmann::json options = nlohmann::json::object());

// Whether work aside that names `path` still runs (a save of a file, a creation or clean-up of a
// folder: queued or under way).
bool AsideWorkOn(const std::filesystem::path& path);

}  // namespace testing
}  // namespace quorvel
