// The application object's run in its steps, for tests of its exit: the window opened, frames
// run and things arranged in between through the GUI and the controllers, then the close that
// follows the frame loop, with a shorter exit wait than the product's.
//
// Thread safety: the test's main thread.
#pragma once

#include "app/GuiApp.h"
#include "app/QuorvelApp.h"
#include "offline/AnimationPlayer.h"
#include "offline/PostProcessController.h"
#include "offline/TaskQueue.h"
#include "project/ProjectController.h"

#include <chrono>
#include <memory>
#include <utility>

namespace quorvel {

// Declared a friend by QuorvelApp.
class QuorvelAppTesting {
 public:
  // How long the exit waits for each thread and last save (kExitWait in the product).
  static void SetExitWait(QuorvelApp& app, std::chrono::milliseconds wait) {
    app.exit_wait_ = wait;
  }
  // Run's steps: the window, then, once the frames are over, the exit and the GUI's shutdown.
  static void OpenWindow(QuorvelApp& app) { app.OpenWindow(); }
  static void Close(QuorvelApp& app) { app.Close(); }

  static GuiApp& Gui(QuorvelApp& app) { return *app.gui_; }
  static ProjectController& Project(QuorvelApp& app) { return *app.project_controller_; }
  static PostProcessController& Player(QuorvelApp& app) { return *app.post_process_controller_; }
  // Before the window opens: a player paced by `pacing` in place of the application's own.
  static void SetPlayerPacing(QuorvelApp& app, PlaybackPacing pacing) {
    app.post_process_controller_ = std::make_unique<PostProcessController>(
        *app.project_controller_, *app.task_queue_, std::move(pacing));
  }
  // One frame of the loop Run runs.
  static void RunFrame(QuorvelApp& app) {
    app.gui_->BeginFrame();
    app.gui_->Frame();
    app.gui_->EndFrame();
  }
};

}  // namespace quorvel
