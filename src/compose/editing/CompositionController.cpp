#include "compose/editing/CompositionController.h"

#include <thread>

namespace quorvel {

CompositionController::CompositionController(ProjectController* /*project*/) {
  state_.store(std::make_shared<const CompositionState>());
  frame_.store(MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr));
}

CompositionController::~CompositionController() {
  // The thread runs this object's hooks: it must end before any member goes.
  try {
    Stop();
  } catch (...) {
    // Only a destruction on the controller thread itself gets here; nothing to report to.
  }
}

void CompositionController::Tick() {
  DrainCommands();
  std::this_thread::sleep_for(kTickPause);
}

void CompositionController::HandleCommand(CompositionCommand&) {}

}  // namespace quorvel
