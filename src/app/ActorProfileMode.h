// The actor workspace's mode. The Measure Actor window starts the measuring thread when a
// measurement begins, so Start does nothing; leaving the workspace stops that thread. While
// nothing is measured the workspace shows the project's characters.
//
// Thread safety: main thread only (see IAppMode).
#pragma once

#include "app/ControllerMode.h"
#include "capture/ActorProfileController.h"
#include "pipeline/records/FrameSnapshot.h"

#include <memory>
#include <vector>

namespace quorvel {

class ProjectController;

class ActorProfileMode : public ControllerMode<ActorProfileController> {
 public:
  // Neither is owned; both must outlive the mode.
  ActorProfileMode(ActorProfileController* controller, ProjectController* project)
      : ControllerMode(controller), project_(project) {}

  void Start() override {}
  // The measuring frame while measuring; otherwise the project's character views alone, one
  // snapshot for as long as the views stay the same.
  std::shared_ptr<const FrameSnapshot> State() override;
  // "Measuring" or "Inactive", then the controller's last error.
  void StatusText(const UiFrame& frame) override;
  const char* Name() const override { return "Actor Profile"; }

 private:
  ProjectController* project_;
  // The snapshot shown while nothing is measured, and the character views it was made from.
  std::shared_ptr<const std::vector<ActorRenderView>> idle_views_;
  std::shared_ptr<const FrameSnapshot> idle_snapshot_;
};

}  // namespace quorvel
