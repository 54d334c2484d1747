// The progress probes of the capture controllers (see WaitFor.h), for the waits on their start,
// an actor's measuring or model, and a take's recording: under ThreadSanitizer on a busy machine
// each frame of the live pipeline may take long, and a wait fails when none comes.
//
// The frames of a live capture come on the cameras' clock whether or not the awaited event (a
// REC that starts, a model that is built) ever comes: their probe never stands still for an event
// that never comes. Each wait on a capture therefore also bounds the event itself (CaptureWait).
//
// Thread safety: reads the controllers' published states; any thread.
#pragma once

#include "capture/MocapController.h"
#include "pipeline/records/FrameSnapshot.h"
#include "support/WaitFor.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace quorvel::testing {

// The bounds of a wait for `event` on a capture: its progress may stand still as long as any
// work's, and the event may take kEventWithin.
inline WaitBounds CaptureWait(std::string event) {
  return WaitBounds{.event = std::move(event), .within = kEventWithin};
}

// A controller's state, the time of the last frame it published, and each actor lane's status
// and calibration (the share of standing samples collected): a new frame moves it.
inline ProgressValue FrameProgress(std::uint32_t state,
                                   const std::shared_ptr<const FrameSnapshot>& snapshot) {
  std::ostringstream text;
  text << "state " << state << ", frame ";
  if (snapshot && snapshot->frame) {
    text << "at " << snapshot->frame->ts_ms << " ms";
    for (const ActorLane& lane : snapshot->frame->lanes) {
      text << ", lane " << lane.status;
      if (lane.calibration) text << " calibrated " << lane.calibration->progress;
    }
  } else {
    text << "none";
  }
  return text.str();
}

// The capture controller's state and last frame, the actors' models built so far and the
// recording's request, take and length.
inline ProgressValue CaptureProgress(const MocapController& mocap) {
  ProgressValue progress =
      FrameProgress(static_cast<std::uint32_t>(mocap.GetState()), mocap.Frame());
  if (const auto models = mocap.Models()) {
    progress += ", models";
    for (const auto& model : *models) progress += model ? " built" : " -";
  }
  if (const auto recording = mocap.Recording()) {
    std::ostringstream text;
    text << ", request " << (recording->requested ? "on" : "off")
         << (recording->waiting ? ", take waiting" : "")
         << (recording->recording ? ", take " + recording->take_name + " open" : ", no take")
         << " of " << recording->duration_s << " s";
    progress += text.str();
  }
  return progress;
}

}  // namespace quorvel::testing
