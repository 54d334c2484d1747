// The mode of the calibration and capture workspaces: runs the capture controller's thread
// while either is shown (switching between them keeps it running) and shows in the status bar
// the phase, the calibrated cameras, the captured actors, their size warnings and the
// pipeline's times.
//
// Thread safety: main thread only (see IAppMode); the timing statistics and the status's widths
// are touched only by StatusText.
#pragma once

#include "app/ControllerMode.h"
#include "app/PipelineTimings.h"
#include "capture/MocapController.h"

namespace quorvel {

class ProjectController;

class MocapMode : public ControllerMode<MocapController> {
 public:
  // Neither is owned; both must outlive the mode.
  MocapMode(MocapController* controller, ProjectController* project)
      : ControllerMode(controller), project_(project) {}

  std::shared_ptr<const FrameSnapshot> State() override { return controller_->Frame(); }
  // Takes in the frame's pipeline times, once per frame record.
  void StatusText(const UiFrame& frame) override;
  const char* Name() const override { return "Mocap"; }

  const PipelineTimings& timings() const { return timings_; }

 private:
  ProjectController* project_;
  PipelineTimings timings_;
  // The width of the status after the actors' names in the last frame: their room ends there.
  float after_actors_width_ = 0.0f;
};

}  // namespace quorvel
