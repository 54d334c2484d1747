#include "app/QuorvelApp.h"

#include "app/GuiApp.h"
#include "app/ProcessEntry.h"
#include "app/ProjectFolder.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/CompositionController.h"
#include "core/ExitWait.h"
#include "core/Paths.h"
#include "core/UserSettings.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {

QuorvelApp::QuorvelApp(const std::filesystem::path& executable_dir) {
  // Before the project lists its compositions.
  RegisterCompositionKeys();
  // A settings value of the wrong type throws here, and start-up reports it as fatal.
  UserSettings settings = LoadUserSettings();
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  // The default project is the user's own data, in the per-user data folder: never beside the
  // executable, where an installed copy cannot write and a build tree's deletion would take it.
  const std::filesystem::path project = ChooseProjectFolder(
      executable_dir, settings.last_project, cwd, ComputeUserDataDir() / "project");
  const std::filesystem::path builtin_rig = executable_dir / "template" / "Quor.fbx";

  // Built in this order, which is not the members' order: the destructor takes them down in
  // the reverse of their declaration.
  project_controller_ =
      std::make_unique<ProjectController>(project, builtin_rig, std::move(settings));
  project_controller_->Start();
  mocap_controller_ = std::make_unique<MocapController>(*project_controller_);
  task_queue_ = std::make_unique<TaskQueue>(DefaultOfflineJobs());
  post_process_controller_ =
      std::make_unique<PostProcessController>(*project_controller_, *task_queue_);
  actor_profile_controller_ = std::make_unique<ActorProfileController>(*project_controller_);
  composition_controller_ = std::make_unique<CompositionController>(project_controller_.get());
  gui_ = std::make_unique<GuiApp>();
}

QuorvelApp::~QuorvelApp() {
  // Bounded before the modes and the queue would join them for ever (a Run that threw).
  StopThreadsOrEnd();
  // In the reverse of the members' declaration, as their own destruction would go.
  gui_.reset();
  actor_profile_controller_.reset();
  composition_controller_.reset();
  post_process_controller_.reset();
  mocap_controller_.reset();
  task_queue_.reset();
  // A project thread held by a file system that does not answer cannot be joined: the process
  // ends without it, once what it leaves unsaved is logged.
  if (project_controller_ != nullptr) {
    StopProjectThreadOrEnd(*project_controller_, kExitWait);
  }
}

void QuorvelApp::StopThreadsOrEnd() {
  if (mocap_controller_ != nullptr) {
    StopThreadOrEnd(*mocap_controller_, "[MocapController]", "capture", kExitWait, [this] {
      const std::shared_ptr<const RecordingState> recording = mocap_controller_->Recording();
      if (!recording || !recording->recording || recording->take_name.empty()) {
        return std::vector<std::string>();
      }
      return std::vector<std::string>{
          (project_controller_->TakesFolder() / recording->take_name).string()};
    });
  }
  if (post_process_controller_ != nullptr) {
    StopThreadOrEnd(*post_process_controller_, "[PostProcessController]", "player", kExitWait);
  }
  if (composition_controller_ != nullptr) {
    StopThreadOrEnd(*composition_controller_, "[CompositionController]", "composition", kExitWait);
  }
  if (actor_profile_controller_ != nullptr) {
    StopThreadOrEnd(*actor_profile_controller_, "[ActorProfileController]", "measuring", kExitWait);
  }
  if (task_queue_ != nullptr) {
    StopThreadOrEnd(*task_queue_, "[TaskQueue]", "task", kExitWait, [this] {
      return task_queue_->Unfinished();
    });
  }
}

void QuorvelApp::Run() {
  if (!gui_->Init(project_controller_.get(),
                  mocap_controller_.get(),
                  post_process_controller_.get(),
                  actor_profile_controller_.get(),
                  composition_controller_.get(),
                  task_queue_.get())) {
    throw std::runtime_error(
        "the window could not be opened: the graphics driver needs OpenGL 3.3 or newer");
  }
  while (!gui_->ShouldClose()) {
    gui_->BeginFrame();
    gui_->Frame();
    gui_->EndFrame();
  }
  // Before the windows and modes go: a mode's own stop would wait for a held thread for ever.
  StopThreadsOrEnd();
  gui_->Shutdown();
}

}  // namespace quorvel
