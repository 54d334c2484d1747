// The owner of the open composition and its playhead, on a thread of its own that runs while
// the composition workspace is shown. It publishes the composition's state and the scene it
// draws (a FrameSnapshot) for the GUI to read each frame; until a composition is open both are
// empty.
//
// Thread safety: Start, RequestStop, IsStopped, Stop and Post are called on the GUI thread; the
// controller thread runs OnStart, Tick, OnStop and HandleCommand. State, Frame and LastError
// may be called from any thread: each snapshot is replaced whole by an atomic store.
#pragma once

#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionState.h"
#include "core/ActiveObject.h"
#include "pipeline/records/FrameSnapshot.h"

#include <atomic>
#include <chrono>
#include <memory>

namespace quorvel {

class ProjectController;

class alignas(64) CompositionController
    : public ActiveObject<CompositionController, CompositionCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kReporting;
  // How long a tick waits after draining the commands: about one frame at 30 fps.
  static constexpr std::chrono::milliseconds kTickPause{33};

  // Publishes an empty FrameSnapshot and a state without a document at time 0. `project` is
  // not owned and must outlive the controller; nothing reads it yet. The thread is not started.
  explicit CompositionController(ProjectController* project);
  // Stops and joins the controller thread when it runs.
  ~CompositionController();
  CompositionController(const CompositionController&) = delete;
  CompositionController& operator=(const CompositionController&) = delete;

  // The latest published state and scene; never null. Any thread.
  std::shared_ptr<const CompositionState> State() const { return state_.load(); }
  std::shared_ptr<const FrameSnapshot> Frame() const { return frame_.load(); }

  // Controller thread: the hooks of the reporting loop.
  void OnStart() {}
  void OnStop() {}
  // Handles the waiting commands, then waits kTickPause.
  void Tick();
  void HandleCommand(CompositionCommand& command);

 private:
  // Tests set made-up snapshots through it (tests/support).
  friend class CompositionControllerTesting;

  std::atomic<std::shared_ptr<const CompositionState>> state_;
  std::atomic<std::shared_ptr<const FrameSnapshot>> frame_;
};

}  // namespace quorvel
