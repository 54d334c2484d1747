// The controller thread of actor measuring. While the Measure Actor window is open it captures
// the project's cameras, runs the measuring pipeline on every frame set, publishes each frame
// for the window and publishes every finished measurement as an actor profile, which the
// window takes, names, adjusts and saves through the project controller.
//
// States (the state word): 1 idle (constructed, or stopped), 2 measuring (from the first tick
// after a start). A restart during measuring drops the collected samples and any finished
// profile; without a pipeline (a failed build, a recovery) it rebuilds input and pipeline.
//
// Thread safety: the GUI thread calls Start, Stop, TakeProfile and PostRestart and reads the
// state word, the published snapshots and the last error at any time. The hooks (OnStart, Tick,
// OnStop, Recover, HandleCommand) run on the controller thread, which alone owns the input, the
// pipeline and the configuration snapshots; a test may call them on its own thread while the
// controller thread is not running. Published data is replaced whole by atomic stores.
#pragma once

#include "capture/ActorProfileCommand.h"
#include "capture/IInputHandler.h"
#include "core/ActiveObject.h"
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "pipeline/nodes/ActorProfilePipeline.h"
#include "pipeline/records/FrameSnapshot.h"
#include "platform/camera/CameraSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class ProjectController;

class alignas(64) ActorProfileController
    : public ActiveObject<ActorProfileController, ActorProfileCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kGuarded;
  static constexpr const char* kThreadName = "actor profile";
  // Still samples each measurement takes: five seconds at 30 frames a second.
  static constexpr std::uint64_t kSamplesNeeded = 150;
  static constexpr std::int64_t kTickPeriod_ns = 33'000'000;

  // The state word.
  static constexpr std::uint32_t kIdle = 1;
  static constexpr std::uint32_t kMeasuring = 2;

  // Loads the project's configuration and cameras, publishes an empty frame and camera list;
  // no profile, idle. The thread is not started. `cameras` is where the cameras are opened (the
  // system's by default); `project` must outlive the controller.
  explicit ActorProfileController(
      const ProjectController& project,
      std::shared_ptr<platform::CameraSource> cameras = platform::SystemCameraSource());
  // Stops and joins the thread (so it must not run on it), then releases everything; commands
  // still waiting are discarded.
  ~ActorProfileController();

  ActorProfileController(const ActorProfileController&) = delete;
  ActorProfileController& operator=(const ActorProfileController&) = delete;

  // GUI thread. A copy of the published profile, and a posted clear; none (and nothing
  // posted) when no profile is published. Two calls before the next tick return the same
  // profile and post two clears.
  std::optional<ActorProfile> TakeProfile();
  // GUI thread: measure again from nothing.
  void PostRestart();

  // Any thread.
  std::uint32_t State() const { return state_.load(std::memory_order_acquire); }
  std::shared_ptr<const FrameSnapshot> Frame() const { return frame_.load(); }
  std::shared_ptr<const std::vector<CameraData>> Cameras() const { return cameras_list_.load(); }
  std::shared_ptr<const ActorProfile> Profile() const { return profile_.load(); }

  // Hooks of the guarded loop, on the controller thread.
  void OnStart();
  // Paces itself to one tick every 33 ms, drains the commands, rebuilds when asked and steps.
  void Tick();
  void OnStop();
  // After a failed hook: the pipeline goes; later ticks publish empty frames until a restart.
  void Recover();
  void HandleCommand(ActorProfileCommand& command);

 private:
  // Tests set made-up snapshots through it (tests/support).
  friend class ActorProfileControllerTesting;

  void LoadSnapshots();
  void Rebuild();
  // Opens the configured cameras; without them, returns why (shown as the last error, since
  // measuring would otherwise wait for ever), else an empty string.
  std::string OpenInput();
  void Step();
  void PublishFrame(FrameContext frame);
  void PublishEmptyFrame();

  const ProjectController& project_;
  std::shared_ptr<platform::CameraSource> camera_source_;

  // Controller thread only (and the constructor).
  std::shared_ptr<const AppConfig> app_config_;
  std::shared_ptr<const CameraConfig> camera_config_;
  bool rebuild_requested_ = false;
  std::int64_t deadline_ns_ = 0;
  std::unique_ptr<IInputHandler> input_;
  std::unique_ptr<ActorProfilePipeline> pipeline_;

  // Published.
  std::atomic<std::uint32_t> state_{kIdle};
  std::atomic<std::shared_ptr<const FrameSnapshot>> frame_;
  std::atomic<std::shared_ptr<const std::vector<CameraData>>> cameras_list_;
  std::atomic<std::shared_ptr<const ActorProfile>> profile_;
};

}  // namespace quorvel
