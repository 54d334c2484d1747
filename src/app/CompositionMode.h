// The composition workspace's mode: runs the composition controller's thread while the
// workspace is shown and shows the open composition and its playhead in the status bar.
//
// Thread safety: main thread only (see IAppMode).
#pragma once

#include "app/ControllerMode.h"
#include "compose/editing/CompositionController.h"

namespace quorvel {

class CompositionMode : public ControllerMode<CompositionController> {
 public:
  using ControllerMode::ControllerMode;

  std::shared_ptr<const FrameSnapshot> State() override { return controller_->Frame(); }
  // The controller's last error, then the document's name and "<time> / <end> s", or "No
  // composition open".
  void StatusText(const UiFrame& frame) override;
  const char* Name() const override { return "Composition"; }
};

}  // namespace quorvel
