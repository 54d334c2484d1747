// Made-up snapshots of the composition controller for the tests of what draws them.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "compose/editing/CompositionController.h"

#include <memory>
#include <string>
#include <utility>

namespace quorvel {

// Declared a friend by CompositionController.
class CompositionControllerTesting {
 public:
  // Publishes `state` as the controller's composition state.
  static void SetState(CompositionController& controller,
                       std::shared_ptr<const CompositionState> state) {
    controller.state_.store(std::move(state));
  }
};

}  // namespace quorvel
