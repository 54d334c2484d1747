#include "support/MocapControllerTesting.h"

#include <memory>
#include <utility>

namespace quorvel {

void MocapControllerTesting::SetState(MocapController& controller, MocapController::State state) {
  controller.state_.store(state);
}

void MocapControllerTesting::SetModels(MocapController& controller,
                                       MocapController::ActorModels models) {
  controller.actor_models_.store(
      std::make_shared<const MocapController::ActorModels>(std::move(models)));
}

}  // namespace quorvel
