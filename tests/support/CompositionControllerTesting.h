// Made-up snapshots of the composition controller for the tests of what draws them, and the
// commands the GUI side posted to it.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "compose/editing/CompositionController.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// Declared a friend by CompositionController.
class CompositionControllerTesting {
 public:
  // Publishes `state` as the controller's composition state.
  static void SetState(CompositionController& controller,
                       std::shared_ptr<const CompositionState> state) {
    controller.state_.store(std::move(state));
  }
  // Publishes `frames` as the controller's answer to a render request.
  static void SetRenderFrames(CompositionController& controller,
                              std::shared_ptr<const CompositionRenderFrames> frames) {
    controller.frames_.store(std::move(frames));
  }
  // Whether a read the controller posted aside has not been taken yet (its owner's thread).
  static bool ReadsPending(const CompositionController& controller) {
    return controller.reads_done_ < controller.reads_posted_;
  }
};

namespace testing {

// The commands of type T posted to `controller` and not yet taken (the others are dropped).
template <typename T>
std::vector<T> TakePosted(CompositionController& controller) {
  std::vector<T> found;
  for (CompositionCommand& command : controller.DrainForTest()) {
    if (T* c = std::get_if<T>(&command)) found.push_back(std::move(*c));
  }
  return found;
}

}  // namespace testing
}  // namespace quorvel
