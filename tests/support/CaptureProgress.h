// The progress probes of the capture controllers (see WaitFor.h), for the waits on their start,
// an actor's measuring or model, and a take's recording: under ThreadSanitizer on a busy machine
// each frame of the live pipeline may take long, and a wait fails only when none comes.
//
// Thread safety: reads the controllers' published states; any thread.
#pragma once

#include "capture/MocapController.h"
#include "pipeline/records/FrameSnapshot.h"
#include "support/WaitFor.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::testing {

// A controller's state and the time of the last frame it published: a new frame moves it.
inline ProgressValue FrameProgress(std::uint32_t state,
                                   const std::shared_ptr<const FrameSnapshot>& snapshot) {
  const std::int64_t frame_ms = snapshot && snapshot->frame ? snapshot->frame->ts_ms : -1;
  return std::to_string(state) + " " + std::to_string(frame_ms);
}

// The capture controller's state and last frame, the actors' models built so far and the
// recording's take and length.
inline ProgressValue CaptureProgress(const MocapController& mocap) {
  ProgressValue progress =
      FrameProgress(static_cast<std::uint32_t>(mocap.GetState()), mocap.Frame());
  if (const auto models = mocap.Models()) {
    for (const auto& model : *models) progress += model ? " m" : " -";
  }
  if (const auto recording = mocap.Recording()) {
    progress += " " + std::to_string(recording->requested) + std::to_string(recording->recording) +
                std::to_string(recording->waiting) + " " + recording->take_name + " " +
                std::to_string(recording->duration_s);
  }
  return progress;
}

}  // namespace quorvel::testing
