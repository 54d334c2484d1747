// Made-up snapshots of the measuring controller for the tests of what draws them, without
// cameras or a measurement.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "capture/ActorProfileController.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace quorvel {

// Declared a friend by ActorProfileController.
class ActorProfileControllerTesting {
 public:
  // Publishes the state word (ActorProfileController::kIdle or kMeasuring).
  static void SetState(ActorProfileController& controller, std::uint32_t state) {
    controller.state_.store(state);
  }
  // Publishes `frame` as the measuring frame.
  static void SetFrame(ActorProfileController& controller,
                       std::shared_ptr<const FrameSnapshot> frame) {
    controller.frame_.store(std::move(frame));
  }
  // Publishes `profile` as a finished measurement (null: none).
  static void SetProfile(ActorProfileController& controller,
                         std::shared_ptr<const ActorProfile> profile) {
    controller.profile_.store(std::move(profile));
  }
};

}  // namespace quorvel
