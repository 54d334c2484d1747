// The capture controller as the windows' tests need it: made-up published state and actor
// models set through the controller's test friend, while its thread is not running.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "capture/MocapController.h"

#include <vector>

namespace quorvel {

// Declared a friend by MocapController.
class MocapControllerTesting {
 public:
  static void SetState(MocapController& controller, MocapController::State state);
  // Publishes `state` as the recording state (a take open when its `recording` is set).
  static void SetRecording(MocapController& controller, RecordingState state);
  // Publishes `models` as the controller's actor models (null entries: actors not built).
  static void SetModels(MocapController& controller, MocapController::ActorModels models);
  // Publishes `mismatches` as the actors whose measured profiles the session could not use.
  static void SetMismatches(MocapController& controller,
                            std::vector<MocapController::ProfileMismatch> mismatches);
};

}  // namespace quorvel
