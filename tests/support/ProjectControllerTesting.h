// The project controller as the windows' tests need it: a controller on a folder of the test
// (whose settings.json lands in the test's own per-user folder, support/UserFolders.h), and
// made-up snapshots set through the controller's test friend.
// Commands the windows post come out through DrainForTest.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "core/CameraData.h"
#include "project/ProjectController.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// Declared a friend by ProjectController.
class ProjectControllerTesting {
 public:
  // Publishes `cameras` as the project's camera list (nothing is saved).
  static void SetCameras(ProjectController& controller, std::vector<CameraData> cameras);
  // Publishes `folder` as the open project's folder.
  static void SetProjectPath(ProjectController& controller, const std::filesystem::path& folder);
  // Publishes `characters` as the project's character list.
  static void SetCharacters(ProjectController& controller, ProjectCharacters characters);
  // Publishes `profiles` as the project's actor profiles (nothing is saved).
  static void SetActorProfiles(ProjectController& controller,
                               ProjectController::ActorProfiles profiles);
  // Publishes `config` as the project's settings (nothing is saved).
  static void SetAppConfig(ProjectController& controller, AppConfig config);
  // The clock of a controller whose thread does not run (support/HeldTicks.h holds its thread
  // through it).
  static void SetClock(ProjectController& controller, ProjectController::SteadyClock clock);
  // Publishes `takes` as the project's take list (nothing is read from or written to disk).
  static void SetTakes(ProjectController& controller, std::vector<TakeInfo> takes);
  // Publishes `animations` as the project's imported clips (nothing is read or written).
  static void SetAnimations(ProjectController& controller,
                            std::vector<AnimationFileInfo> animations);
  // Publishes `props` as the project's prop files (nothing is read or written).
  static void SetProps(ProjectController& controller, std::vector<PropFileInfo> props);
  // Publishes `files` as the project's composition list (nothing is read or written).
  static void SetCompositions(ProjectController& controller, CompositionFiles files);
  // The look every later open takes at its folder, and how long it waits for the answer.
  static void SetFolderLook(ProjectController& controller,
                            FolderLook look,
                            std::chrono::milliseconds wait);
  // How long every later open's and creation's wait goes on when only a busy thread's processor
  // time renews it.
  static void SetBusyWaitCeiling(ProjectController& controller, std::chrono::milliseconds ceiling);
  // How every later open and creation makes the project's folders (within the same wait).
  static void SetMakeFolders(ProjectController& controller, ProjectController::MakeFolders make);
};

namespace testing {

// A controller opened on `folder` (made when missing) with default user settings; the built-in
// rig need not exist. Its thread is not started.
std::unique_ptr<ProjectController> MakeProjectController(
    const std::filesystem::path& folder,
    const std::filesystem::path& builtin_folder = std::filesystem::path("/nonexistent-builtin"),
    ProjectController::SteadyClock clock = ProjectController::SteadyClock());

// `document` as the project's only composition and, with default settings otherwise, its last
// one: a compose session opens it on its next update. Returns the listed document.
std::shared_ptr<const CompositionDocument> ListAsLastComposition(ProjectController& project,
                                                                 CompositionDocument document);

// settings.json of the running test's per-user folder.
std::filesystem::path SettingsFile();

// The commands of type T posted to `project` and not yet taken (the others are dropped).
template <typename T>
std::vector<T> TakePosted(ProjectController& project) {
  std::vector<T> found;
  for (ProjectCommand& command : project.DrainForTest()) {
    if (T* c = std::get_if<T>(&command)) found.push_back(std::move(*c));
  }
  return found;
}

}  // namespace testing
}  // namespace quorvel
