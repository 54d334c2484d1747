// Made-up snapshots of the capture controller for the tests of what draws them, without
// cameras or a pipeline.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "capture/MocapController.h"

#include <memory>
#include <utility>
#include <vector>

namespace quorvel {

// Declared a friend by MocapController.
class MocapControllerTesting {
 public:
  static void SetState(MocapController& controller, MocapController::State state) {
    controller.state_.store(state);
  }
  static void SetModels(MocapController& controller, MocapController::ActorModels models) {
    controller.actor_models_.store(
        std::make_shared<const MocapController::ActorModels>(std::move(models)));
  }
  static void SetMismatches(MocapController& controller,
                            std::vector<MocapController::ProfileMismatch> mismatches) {
    controller.mismatches_.store(
        std::make_shared<const std::vector<MocapController::ProfileMismatch>>(
            std::move(mismatches)));
  }
};

}  // namespace quorvel
