// The one application object of the process: chooses the project folder, builds the
// controllers and the GUI application in a fixed order, runs the frame loop and takes
// everything down in the reverse of the members' declaration.
//
// The project thread and the task worker run from construction to destruction; the other
// controllers' threads are started and stopped by the modes of the GUI.
//
// Thread safety: main thread only.
#pragma once

#include <filesystem>
#include <memory>

namespace quorvel {

class ActorProfileController;
class CompositionController;
class GuiApp;
class MocapController;
class PostProcessController;
class ProjectController;
class TaskQueue;

class QuorvelApp {
 public:
  // Loads the user settings, chooses the project folder (see ChooseProjectFolder) and builds
  // the controllers, starting the project thread and the task worker, then the GUI application
  // (no window yet). Every exception of a controller's constructor passes to the caller.
  explicit QuorvelApp(const std::filesystem::path& executable_dir);
  // Destroys the members in the reverse of their declaration; each controller joins its own
  // thread. Every thread is given up on once it has finished no command (the task worker: no
  // progress report) for 30 s: held so by a file system that does not answer, what it leaves
  // unsaved is logged and the process ends at once (StopThreadOrEnd, StopProjectThreadOrEnd).
  ~QuorvelApp();
  QuorvelApp(const QuorvelApp&) = delete;
  QuorvelApp& operator=(const QuorvelApp&) = delete;

  // Opens the window and runs the frame loop until the window is to close, then shuts the GUI
  // down; the controller threads and the task worker are stopped first, as the destructor
  // stops them. Throws std::runtime_error "the window could not be opened:
  // the graphics driver needs OpenGL 3.3 or newer" when the GUI cannot be initialised.
  void Run();

 private:
  // Stops the mode controllers' threads and the task worker, each given up on as the destructor
  // says; does nothing for those already stopped.
  void StopThreadsOrEnd();

  // Declared in the order the destructor must reverse; built in another (see the
  // constructor).
  std::unique_ptr<ProjectController> project_controller_;
  std::unique_ptr<TaskQueue> task_queue_;
  std::unique_ptr<MocapController> mocap_controller_;
  std::unique_ptr<PostProcessController> post_process_controller_;
  std::unique_ptr<CompositionController> composition_controller_;
  std::unique_ptr<ActorProfileController> actor_profile_controller_;
  std::unique_ptr<GuiApp> gui_;
};

}  // namespace quorvel
