// Made-up snapshots of the playback controller for the tests of what draws them, without
// opening a take or a clip.
//
// Thread safety: the test's main thread, while the controller thread is not running.
#pragma once

#include "offline/PostProcessController.h"

#include <chrono>
#include <memory>
#include <utility>

namespace quorvel {

// Declared a friend by PostProcessController.
class PostProcessControllerTesting {
 public:
  static void SetRunState(PostProcessController& controller, PostProcessRunState state) {
    controller.run_state_.store(state);
  }
  // Publishes `state` as the playback state.
  static void SetState(PostProcessController& controller,
                       std::shared_ptr<const PostProcessState> state) {
    controller.state_.store(std::move(state));
  }
  // Publishes `edits` as the opened take's edits.
  static void SetEdits(PostProcessController& controller,
                       std::shared_ptr<const OpenedEdits> edits) {
    controller.edits_.store(std::move(edits));
  }
  // Sets how long the tick that starts an open waits for it; call before the thread starts.
  static void SetOpenWait(PostProcessController& controller, std::chrono::milliseconds bound) {
    controller.open_wait_ = bound;
  }
};

}  // namespace quorvel
