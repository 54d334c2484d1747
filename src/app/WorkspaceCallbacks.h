// The callbacks through which one window of the interface reaches another window, the
// application or a controller, made once by the workspace builder and handed to the windows
// that run them. The application keeps its own copies so that each can also be reached while
// the window that runs it is not built yet.
//
// Thread safety: made and run on the GUI thread, inside the frame.
#pragma once

#include "core/ActorProfile.h"
#include "offline/TakeTask.h"
#include "project/TakeInfo.h"
#include "ui/capture/CameraViewWindow.h"

#include <functional>
#include <memory>

namespace quorvel {

struct WorkspaceCallbacks {
  // The calibration Camera View's overlay: the Cameras window's drawing over a camera's image.
  CameraViewWindow::Overlay camera_overlay;
  // The Measure Actor window's save: adds the measured profile to the project and, when nobody
  // is captured yet, makes it the first capture actor. A null profile does nothing.
  std::function<void(std::shared_ptr<ActorProfile> profile)> save_measured_actor;
  // The Session window's open: selects the take in the Library and shows the post-process
  // workspace.
  std::function<void(const TakeInfo& take)> open_take;
  // After the task list or a toast opened a finished task's result in the player: the Library
  // selects that result's row and remembers it as followed.
  std::function<void(const TakeTask& task)> task_result_opened;
  // The Capture Actors window's "Measure a new actor...": shows the actor workspace.
  std::function<void()> measure_new_actor;
  // Once per frame, whatever the workspace and whether the Sequencer is drawn: the Sequencer
  // tries again the edits whose save failed.
  std::function<void()> retry_take_edits;
};

}  // namespace quorvel
