#include "app/QuorvelApp.h"

#include "app/GuiApp.h"
#include "app/ProcessEntry.h"
#include "app/ProjectFolder.h"
#include "capture/ActorProfileController.h"
#include "capture/MocapController.h"
#include "compose/document/CompositionFile.h"
#include "compose/editing/CompositionController.h"
#include "core/ExitWait.h"
#include "core/Log.h"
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
  if (threads_held_) {
    LeaveToHeldThreads();
    return;
  }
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

void QuorvelApp::LeaveToHeldThreads() {
  // The window goes now: the process may linger while the file system holds a thread, and
  // the fatal report, if any, comes before its end.
  if (gui_ != nullptr) gui_->CloseWindowForEnd();
  // Never destroyed: a held thread still uses them, and the process ends without destructors
  // once the run is over (RunProcess).
  static_cast<void>(gui_.release());
  static_cast<void>(actor_profile_controller_.release());
  static_cast<void>(composition_controller_.release());
  static_cast<void>(post_process_controller_.release());
  static_cast<void>(mocap_controller_.release());
  static_cast<void>(task_queue_.release());
  static_cast<void>(project_controller_.release());
  LeaveHeldThreads();
}

void QuorvelApp::Exit(bool show) {
  if (exited_) return;
  exited_ = true;
  // An open or creation under way is given up first: nothing of it is switched to, and the
  // project thread is not held by its folder for as long as it would run.
  if (project_controller_ != nullptr) project_controller_->GiveUpOpens();
  ExitStops::Show shown;
  if (show && gui_ != nullptr) {
    shown = [gui = gui_.get()](const std::string& what) { gui->ShowClosing(what); };
  }
  ExitStops stops(exit_wait_, std::move(shown));
  // Side by side, all bounded from the quit: the threads, and what the windows keep (the
  // render's frames, the Sequencer's edits); then the windows go, posting their last saves.
  StartThreadStops(stops);
  if (gui_ != nullptr) {
    gui_->StopForExit(stops);
  } else {
    stops.Join();
  }
  // Last: it takes the saves everything before posted. Its wait counts from the quit: held
  // since then for the exit's wait, it is given up at once (ActiveObject::StopWithin), so that
  // the whole exit gives up within about one wait whatever is held.
  if (project_controller_ != nullptr) {
    const bool ended = stops.Wait("the project thread", [&] {
      return project_controller_->StopWithin(stops.limit(), stops.started());
    });
    // Said, so that the log shows the exit did not wait for it again after the others.
    if (!ended && !project_controller_->LastStopWaited()) {
      LogLine(kLogInfo) << "[QuorvelApp] the project thread, held since the quit for the whole "
                           "wait, was given up at once";
    }
  }
  // Last, so that it also sees what the last saves and the project thread's stop left running
  // aside; bounded by one wait from the quit, it adds nothing to the exit's one wait. What is
  // held then is given up as a held thread is: it may still use what the destructors would take
  // down, and the process ends with code 1.
  stops.Wait("the work run aside", [&] {
    return WaitForAsideWork("[QuorvelApp]", stops.started() + stops.limit(), stops.limit());
  });
  // A thread that was given up still uses what the destructors would take down.
  threads_held_ = stops.AnyGivenUp();
}

void QuorvelApp::StartThreadStops(ExitStops& stops) {
  const std::chrono::milliseconds limit = stops.limit();
  // None of these waits for another: each only posts to the project thread, stopped after them.
  if (mocap_controller_ != nullptr) {
    stops.Start("the capture thread", [this, limit, &stops] {
      const bool stopped =
          StopThreadWithin(*mocap_controller_, "[MocapController]", "capture", limit, [this] {
            const std::shared_ptr<const RecordingState> recording = mocap_controller_->Recording();
            if (!recording || !recording->recording || recording->take_name.empty()) {
              return std::vector<std::string>();
            }
            return std::vector<std::string>{
                (project_controller_->TakesFolder() / recording->take_name).string()};
          });
      if (!stopped) return false;
      // The takes' writers run aside: a take whose folder does not answer within the exit's
      // wait is left unfinished, and named.
      return mocap_controller_->NameTakesUnwrittenAt(stops.started() + limit).empty();
    });
  }
  if (post_process_controller_ != nullptr) {
    stops.Start("the player thread", [this, limit] {
      return StopThreadWithin(
          *post_process_controller_, "[PostProcessController]", "player", limit);
    });
  }
  if (composition_controller_ != nullptr) {
    stops.Start("the composition thread", [this, limit] {
      return StopThreadWithin(
          *composition_controller_, "[CompositionController]", "composition", limit);
    });
  }
  if (actor_profile_controller_ != nullptr) {
    stops.Start("the measuring thread", [this, limit] {
      return StopThreadWithin(
          *actor_profile_controller_, "[ActorProfileController]", "measuring", limit);
    });
  }
  if (task_queue_ != nullptr) {
    stops.Start("the task thread", [this, limit] {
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
  // A thread was given up: the window goes, and the process ends once the run is over
  // (RunProcess), without the destructors of what the thread still uses.
  if (threads_held_) {
    LeaveToHeldThreads();
    return;
  }
  // Nothing was given up: what is left goes without waiting.
  gui_->Shutdown();
}

}  // namespace quorvel
