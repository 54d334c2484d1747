/*
 * Puts made-up state straight into a ProjectController's private members, so that a test can show
 * project data without loading any. Most setters wrap their argument in a new shared object and
 * store that pointer in place of the controller's current one, so a reader that still holds the
 * earlier snapshot keeps it unchanged. The clock, the folder look, the waits and the folder maker
 * are plain members that are simply assigned, which is why the controller's thread must not be
 * running meanwhile. The helpers in the testing namespace build on these setters and on the
 * controller's ordinary constructor.
 */
#include "support/ProjectControllerTesting.h"

#include "core/Paths.h"

#include <utility>

namespace quorvel {

void ProjectControllerTesting::SetCameras(ProjectController& controller,
                                          std::vector<CameraData> cameras) {
  // Made non-const because the list is only one member of CameraConfig and is filled in before the
  // store. The stored object is a new one, so whatever else the previous config held goes back to
  // its default.
  auto config = std::make_shared<CameraConfig>();
  config->cameras = std::move(cameras);
  controller.cameras_.store(std::move(config));
}

void ProjectControllerTesting::SetProjectPath(ProjectController& controller,
                                              const std::filesystem::path& folder) {
  controller.project_path_.store(std::make_shared<const std::string>(folder.string()));
}

void ProjectControllerTesting::SetCharacters(ProjectController& controller,
                                             ProjectCharacters characters) {
  controller.characters_.store(std::make_shared<const ProjectCharacters>(std::move(characters)));
}

void ProjectControllerTesting::SetActorProfiles(ProjectController& controller,
                                                ProjectController::ActorProfiles profiles) {
  controller.actor_profiles_.store(
      std::make_shared<const ProjectController::ActorProfiles>(std::move(profiles)));
}

void ProjectControllerTesting::SetAppConfig(ProjectController& controller, AppConfig config) {
  controller.app_config_.store(std::make_shared<const AppConfig>(std::move(config)));
}

void ProjectControllerTesting::SetClock(ProjectController& controller,
                                        ProjectController::SteadyClock clock) {
  // A plain assignment with no atomic store, so nothing may read the clock at the same time.
  controller.clock_ = std::move(clock);
}

void ProjectControllerTesting::SetTakes(ProjectController& controller,
                                        std::vector<TakeInfo> takes) {
  controller.takes_.store(std::make_shared<const std::vector<TakeInfo>>(std::move(takes)));
}

void ProjectControllerTesting::SetAnimations(ProjectController& controller,
                                             std::vector<AnimationFileInfo> animations) {
  controller.animations_.store(
      std::make_shared<const std::vector<AnimationFileInfo>>(std::move(animations)));
}

void ProjectControllerTesting::SetProps(ProjectController& controller,
                                        std::vector<PropFileInfo> props) {
  controller.props_.store(std::make_shared<const std::vector<PropFileInfo>>(std::move(props)));
}

void ProjectControllerTesting::SetCompositions(ProjectController& controller,
                                               CompositionFiles files) {
  controller.compositions_.store(std::make_shared<const CompositionFiles>(std::move(files)));
}

void ProjectControllerTesting::SetFolderLook(ProjectController& controller,
                                             FolderLook look,
                                             std::chrono::milliseconds wait) {
  // Look and wait are replaced together: a test that wants to change just one has to pass the
  // other again.
  controller.folder_look_ = std::move(look);
  controller.folder_answer_wait_ = wait;
}

void ProjectControllerTesting::SetBusyWaitCeiling(ProjectController& controller,
                                                  std::chrono::milliseconds ceiling) {
  controller.busy_wait_ceiling_ = ceiling;
}

void ProjectControllerTesting::SetMakeFolders(ProjectController& controller,
                                              ProjectController::MakeFolders make) {
  controller.make_folders_ = std::move(make);
}

namespace testing {

// Replaces both the whole composition list and the whole config. Settings a test made earlier
// through SetAppConfig are lost, and a later SetAppConfig drops the last composition again unless
// it names it.
std::shared_ptr<const CompositionDocument> ListAsLastComposition(ProjectController& project,
                                                                 CompositionDocument document) {
  auto shared = std::make_shared<const CompositionDocument>(std::move(document));
  CompositionFiles files;
  files.documents = {shared};
  ProjectControllerTesting::SetCompositions(project, std::move(files));
  AppConfig config;
  // The id is read through the shared document, since the parameter was moved from above.
  config.ui_config.last_composition = shared->id;
  ProjectControllerTesting::SetAppConfig(project, config);
  return shared;
}

std::unique_ptr<ProjectController> MakeProjectController(
    const std::filesystem::path& folder,
    const std::filesystem::path& builtin_folder,
    ProjectController::SteadyClock clock) {
  return std::make_unique<ProjectController>(
      folder, builtin_folder / "Quor.fbx", UserSettings(), std::move(clock));
}

std::filesystem::path SettingsFile() { return AppDataDir() / "settings.json"; }

}  // namespace testing
}  // namespace quorvel
