/*
 * Stores chosen values straight into a controller's fields, so that a test can show its readers a
 * state the controller did not reach by itself.
 */
#include "support/MocapControllerTesting.h"

#include <memory>
#include <utility>

namespace quorvel {

// Only the stored value changes; no step that would lead to this state is run here.
void MocapControllerTesting::SetState(MocapController& controller, MocapController::State state) {
  controller.state_.store(state);
}

void MocapControllerTesting::SetModels(MocapController& controller,
                                       MocapController::ActorModels models) {
  // Each call publishes a new constant object in place of the old one, so a reader that still
  // holds the old pointer keeps an unchanged value.
  controller.actor_models_.store(
      std::make_shared<const MocapController::ActorModels>(std::move(models)));
}

void MocapControllerTesting::SetMismatches(
    MocapController& controller, std::vector<MocapController::ProfileMismatch> mismatches) {
  controller.mismatches_.store(
      std::make_shared<const std::vector<MocapController::ProfileMismatch>>(std::move(mismatches)));
}

void MocapControllerTesting::SetRecording(MocapController& controller, RecordingState state) {
  controller.recording_state_.store(std::make_shared<const RecordingState>(std::move(state)));
}

// The pointer is stored as given, null included, and shared with the caller instead of copied.
void MocapControllerTesting::SetInputSource(MocapController& controller,
                                            std::shared_ptr<const std::string> folder) {
  controller.input_source_published_.store(std::move(folder));
}

void MocapControllerTesting::SetFrame(MocapController& controller,
                                      std::shared_ptr<const FrameSnapshot> snapshot) {
  controller.frame_snapshot_.store(std::move(snapshot));
}

}  // namespace quorvel
