// The post-process workspace's mode: runs the playback controller's thread while the workspace
// is shown and shows what is open and its frame in the status bar.
//
// Thread safety: main thread only (see IAppMode).
#pragma once

#include "app/ControllerMode.h"
#include "offline/PostProcessController.h"

namespace quorvel {

class PostProcessMode : public ControllerMode<PostProcessController> {
 public:
  using ControllerMode::ControllerMode;

  std::shared_ptr<const FrameSnapshot> State() override { return controller_->Snapshot(); }
  // The controller's last error, then the open file's name and "Frame <n> / <count>", or
  // "Nothing loaded".
  void StatusText(const UiFrame& frame) override;
  const char* Name() const override { return "Post Process"; }
};

}  // namespace quorvel
