// A mode ties a workspace to the controller thread that feeds it: it starts and stops that
// thread as the workspace is entered and left, supplies the snapshot every window of the frame
// draws from, and draws its own segments of the status bar. A mode never posts commands.
//
// Thread safety: main thread only. The controller's flags and snapshots it reads are atomics,
// shared with the controller thread.
#pragma once

#include "app/toolkit/UiFrame.h"
#include "pipeline/records/FrameSnapshot.h"

#include <memory>

namespace quorvel {

class IAppMode {
 public:
  // Stops and joins the controller thread.
  virtual ~IAppMode() = default;
  virtual void Start() = 0;
  // Asks the controller thread to end and joins it; blocks until it has ended.
  virtual void Stop() = 0;
  // Asks the controller thread to end and returns at once.
  virtual void RequestStop() = 0;
  // True when the thread does not run, or has ended and can be joined without waiting.
  virtual bool IsStopped() = 0;
  // The snapshot the windows draw from this frame; may be null when nothing was published.
  virtual std::shared_ptr<const FrameSnapshot> State() = 0;
  // Draws the mode's segments into the status bar's current line, within the item width in
  // force (ImGui::CalcItemWidth): the room the bar leaves them before its task indicator.
  virtual void StatusText(const UiFrame& frame) = 0;
  // Not translated.
  virtual const char* Name() const = 0;
};

}  // namespace quorvel
