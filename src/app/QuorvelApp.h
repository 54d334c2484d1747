// The one application object of the process: chooses the project folder, builds the
// controllers and the GUI application in a fixed order, runs the frame loop and takes
// everything down in the reverse of the members' declaration.
//
// The project thread and the task worker run from construction to the exit; the other
// controllers' threads are started and stopped by the modes of the GUI. The exit waits for
// every thread with one bound, side by side, and names what a held one leaves unsaved (Exit).
//
// Thread safety: main thread only.
#pragma once

#include "core/ExitWait.h"
#include "project/ProjectFolderState.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace quorvel {

class ActorProfileController;
class CompositionController;
class ExitStops;
class GuiApp;
class MocapController;
class PostProcessController;
class ProjectController;
class TaskQueue;

class QuorvelApp {
 public:
  // Loads the user settings, opens the project (the last one, else the default one: see
  // OpenStartProject) and builds the controllers, starting the project thread and the task
  // worker, then the GUI application (no window yet). Every exception of a controller's
  // constructor passes to the caller, but for the open of a last project, which is passed over.
  explicit QuorvelApp(const std::filesystem::path& executable_dir);
  // The same, looking at the folders the user settings name with `look` and waiting at most
  // `limit` for their answers (see OpenStartProject); the first form looks as the start-up
  // does (LookAtStartFolder) and waits as long as an open does (kFolderAnswerWait).
  QuorvelApp(const std::filesystem::path& executable_dir,
             const FolderLook& look,
             std::chrono::milliseconds limit);
  // Makes the exit's bounded stops when Run did not (it threw, or never ran), without a window
  // to show them, then destroys the members in the reverse of their declaration; each
  // controller joins its own thread. When the exit gave a thread up, the window is closed and
  // nothing is destroyed: the process entry reports what ended the run, if anything, and then
  // ends the process (LeaveHeldThreads).
  ~QuorvelApp();
  QuorvelApp(const QuorvelApp&) = delete;
  QuorvelApp& operator=(const QuorvelApp&) = delete;

  // Opens the window and runs the frame loop until the window is to close, then makes the
  // exit's bounded stops (Exit) and shuts the GUI down; when the exit gave a thread up, the
  // window is closed instead and the process ends once the run is over (LeaveHeldThreads).
  // Throws std::runtime_error "the window could not be opened: the graphics driver needs OpenGL
  // 3.3 or newer" when the GUI cannot be initialised.
  void Run();

 private:
  friend class QuorvelAppTesting;

  // Run's first step: initialises the GUI on the controllers, or throws as Run says.
  void OpenWindow();
  // The exit, once. First an open or creation of a project under way is given up
  // (ProjectController::GiveUpOpens). Side by side, each bounded from the quit: the mode
  // controllers' threads, the task worker, the GUI's render worker and its last saves
  // (GuiApp::StopForExit, which then lets the windows go); then the project thread, which takes
  // what they posted last; then the work run aside (AsideWork), until one wait after the quit,
  // each job still held named as "[QuorvelApp] <what> did not end within <seconds> s" and given
  // up as a held thread is.
  // Each is given up once it has shown no progress for the exit's wait (kExitWait): held so by
  // a file system that does not answer, what it leaves unsaved is named and the others are
  // waited for all the same. The project thread, watched from the quit on, is given up at once
  // when it was held that long already (logged as "[QuorvelApp] the project thread, held since
  // the quit for the whole wait, was given up at once"), so the whole exit gives up within about
  // one wait. When any was given up, threads_held_ is set: the process must then end
  // (LeaveToHeldThreads), without the destructors of what a held thread still uses. With `show`,
  // the window says what the waits wait for.
  void Exit(bool show);
  void StartThreadStops(ExitStops& stops);
  // For a process whose exit gave a thread up: closes the window, leaves every member to the
  // held threads (never destroyed) and tells the process entry to end the process once the
  // run is over.
  void LeaveToHeldThreads();
  // Run's last step, once the frame loop has ended: Exit, showing its waits, then the GUI's
  // shutdown.
  void Close();

  // Declared in the order the destructor must reverse; built in another (see the
  // constructor).
  std::unique_ptr<ProjectController> project_controller_;
  std::unique_ptr<TaskQueue> task_queue_;
  std::unique_ptr<MocapController> mocap_controller_;
  std::unique_ptr<PostProcessController> post_process_controller_;
  std::unique_ptr<CompositionController> composition_controller_;
  std::unique_ptr<ActorProfileController> actor_profile_controller_;
  std::unique_ptr<GuiApp> gui_;
  // How long the exit waits for each thread and last save that shows no progress.
  std::chrono::milliseconds exit_wait_ = kExitWait;
  bool exited_ = false;
  // The exit gave a thread up.
  bool threads_held_ = false;
};

}  // namespace quorvel
