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
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel {

QuorvelApp::QuorvelApp(const std::filesystem::path& executable_dir)
    : QuorvelApp(executable_dir, LookAtStartFolder, ProjectController::kFolderAnswerWait) {}

QuorvelApp::QuorvelApp(const std::filesystem::path& executable_dir,
                       const FolderLook& look,
                       std::chrono::milliseconds limit) {
  // Before the project lists its compositions.
  RegisterCompositionKeys();
  // A settings value of the wrong type throws here, and start-up reports it as fatal. The
  // recent projects' folders are looked at by OpenStartProject, within `limit`.
  UserSettings settings = ReadUserSettings();
  std::error_code cwd_error;
  const std::filesystem::path cwd = std::filesystem::current_path(cwd_error);
  const std::filesystem::path builtin_rig = executable_dir / "template" / "Quor.fbx";

  // Built in this order, which is not the members' order: the destructor takes them down in
  // the reverse of their declaration.
  // The default project is the user's own data, in the per-user data folder: never beside the
  // executable, where an installed copy cannot write and a build tree's deletion would take it.
  project_controller_ = OpenStartProject(std::move(settings),
                                         executable_dir,
                                         cwd,
                                         ComputeUserDataDir() / "project",
                                         builtin_rig,
                                         look,
                                         limit);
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
  // Run threw, or never ran: the same bounded exit, before the modes and the queue would join
  // their threads for ever. A frame the exception left open cannot be followed by the closing
  // frame, so the window shows nothing of it.
  Exit(/*show=*/false);
  // In the reverse of the members' declaration, as their own destruction would go; every
  // thread has ended.
  gui_.reset();
  actor_profile_controller_.reset();
  composition_controller_.reset();
  post_process_controller_.reset();
  mocap_controller_.reset();
  task_queue_.reset();
  project_controller_.reset();
}

void QuorvelApp::Exit(bool show) {
  if (exited_) return;
  exited_ = true;
  ExitStops::Show shown;
  if (show && gui_ != nullptr) {
    shown = [gui = gui_.get()](const std::string& what) { gui->ShowClosing(what); };
  }
  ExitStops stops(exit_wait_, std::move(shown));
  StopThreads(stops);
  // What the windows keep: the render's frames, the Sequencer's edits, and what their going
  // posts to the project thread.
  if (gui_ != nullptr) gui_->StopForExit(stops);
  // Last: it takes the saves everything before posted.
  if (project_controller_ != nullptr) {
    stops.Wait("the project thread",
               [&] { return project_controller_->StopWithin(stops.limit()); });
  }
  // A thread that was given up still uses what the destructors would take down.
  stops.EndIfAnyGivenUp();
}

void QuorvelApp::StopThreads(ExitStops& stops) {
  const std::chrono::milliseconds limit = stops.limit();
  if (mocap_controller_ != nullptr) {
    stops.Wait("the capture thread", [&] {
      return StopThreadWithin(*mocap_controller_, "[MocapController]", "capture", limit, [this] {
        const std::shared_ptr<const RecordingState> recording = mocap_controller_->Recording();
        if (!recording || !recording->recording || recording->take_name.empty()) {
          return std::vector<std::string>();
        }
        return std::vector<std::string>{
            (project_controller_->TakesFolder() / recording->take_name).string()};
      });
    });
  }
  if (post_process_controller_ != nullptr) {
    stops.Wait("the player thread", [&] {
      return StopThreadWithin(
          *post_process_controller_, "[PostProcessController]", "player", limit);
    });
  }
  if (composition_controller_ != nullptr) {
    stops.Wait("the composition thread", [&] {
      return StopThreadWithin(
          *composition_controller_, "[CompositionController]", "composition", limit);
    });
  }
  if (actor_profile_controller_ != nullptr) {
    stops.Wait("the measuring thread", [&] {
      return StopThreadWithin(
          *actor_profile_controller_, "[ActorProfileController]", "measuring", limit);
    });
  }
  if (task_queue_ != nullptr) {
    stops.Wait("the task thread", [&] {
      return StopThreadWithin(
          *task_queue_, "[TaskQueue]", "task", limit, [this] { return task_queue_->Unfinished(); });
    });
  }
}

void QuorvelApp::OpenWindow() {
  if (!gui_->Init(project_controller_.get(),
                  mocap_controller_.get(),
                  post_process_controller_.get(),
                  actor_profile_controller_.get(),
                  composition_controller_.get(),
                  task_queue_.get())) {
    throw std::runtime_error(
        "the window could not be opened: the graphics driver needs OpenGL 3.3 or newer");
  }
}

void QuorvelApp::Run() {
  OpenWindow();
  while (!gui_->ShouldClose()) {
    gui_->BeginFrame();
    gui_->Frame();
    gui_->EndFrame();
  }
  Close();
}

void QuorvelApp::Close() {
  // Before the windows and modes go: a mode's own stop would wait for a held thread for ever.
  Exit(/*show=*/true);
  // Nothing was given up: what is left goes without waiting.
  gui_->Shutdown();
}

}  // namespace quorvel
