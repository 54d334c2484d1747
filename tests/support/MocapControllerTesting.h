// The capture controller as the windows' tests need it: made-up published state and actor
// models set through the controller's test friend, while its thread is not running.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "capture/MocapController.h"
#include "pipeline/solve/ActorModel.h"

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

// Declared a friend by MocapController.
class MocapControllerTesting {
 public:
  static void SetState(MocapController& controller, MocapController::State state);
  // Publishes `models` as the controller's actor models (null entries: actors not built).
  static void SetModels(MocapController& controller, MocapController::ActorModels models);
  // Publishes `mismatches` as the actors whose measured profiles the session could not use.
  static void SetMismatches(MocapController& controller,
                            std::vector<MocapController::ProfileMismatch> mismatches);
  // Publishes `state` as the controller's recording state.
  static void SetRecording(MocapController& controller, RecordingState state);
  // Publishes `snapshot` as the controller's frame.
  static void SetFrame(MocapController& controller, std::shared_ptr<const FrameSnapshot> snapshot);
  // Publishes `folder` as the input source; null stands for the live cameras.
  static void SetInputSource(MocapController& controller,
                             std::shared_ptr<const std::string> folder);
};

namespace testing {

// A built actor model of id and name `name`, without a skeleton: enough for the windows, which
// read only whether an actor was built.
inline std::shared_ptr<const ActorModel> Model(const std::string& name) {
  return std::make_shared<const ActorModel>(name, name, nullptr);
}

}  // namespace testing
}  // namespace quorvel
