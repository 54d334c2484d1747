/*
 * Runs a paced loop that turns camera frame sets into published frames and, once enough samples
 * are in, into an actor profile. A start reloads the configuration and requests a rebuild; the
 * tick then drains commands, rebuilds input and pipeline if asked, and takes one step. Commands
 * from the window only alter the pipeline, the rebuild flag or the published profile, so cameras
 * and pipeline are touched by the loop alone. Results leave through atomic pointers to const data,
 * which readers can hold while newer ones replace them.
 */
#include "capture/ActorProfileController.h"

#include "capture/CameraDevices.h"
#include "capture/InputBuffer.h"
#include "core/Log.h"
#include "project/ProjectController.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {
namespace {

// A sleep never asks for more than a day at once; the deadline is checked again after it.
constexpr std::int64_t kLongestSleep_ms = 86'400'000;

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<const std::vector<CameraData>> NoCameras() {
  return std::make_shared<const std::vector<CameraData>>();
}

}  // namespace

ActorProfileController::ActorProfileController(const ProjectController& project,
                                               std::shared_ptr<platform::CameraSource> cameras)
    : project_(project), camera_source_(std::move(cameras)) {
  LoadSnapshots();
  frame_.store(MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr));
  cameras_list_.store(NoCameras());
}

// The thread runs this object's hooks until it is joined, so it stops before any member goes.
ActorProfileController::~ActorProfileController() {
  // An exception leaving a destructor would terminate the program, so it ends in the log.
  try {
    Stop();
  } catch (const std::exception& e) {
    // Only a destruction on the controller thread itself gets here.
    LogLine(kLogError) << "[ActorProfileController] " << e.what();
  }
}

std::optional<ActorProfile> ActorProfileController::TakeProfile() {
  // Loaded once: this pointer keeps the profile alive for the copy below even if the loop
  // withdraws it meanwhile.
  const std::shared_ptr<const ActorProfile> profile = profile_.load();
  if (!profile) return std::nullopt;
  Post(ClearProfileCommand{});
  return *profile;
}

void ActorProfileController::PostRestart() { Post(RestartMeasuringCommand{}); }

// Runs at construction and at each start; a rebuild reuses these snapshots, so project changes
// made while the loop runs wait for the next start.
void ActorProfileController::LoadSnapshots() {
  app_config_ = project_.app_config();
  camera_config_ = project_.cameras();
}

void ActorProfileController::OnStart() {
  LoadSnapshots();
  // A deadline of now lets the first tick run without sleeping.
  deadline_ns_ = SteadyNowNs();
  rebuild_requested_ = true;
}

void ActorProfileController::Tick() {
  for (std::int64_t now = SteadyNowNs(); now < deadline_ns_; now = SteadyNowNs()) {
    // Rounds up to whole milliseconds: 1 ns left gives 1 ms, where plain division would give 0 and
    // spin until the deadline.
    const std::int64_t wait_ms =
        std::min((deadline_ns_ - now + 999'999) / 1'000'000, kLongestSleep_ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
  // Counted from the wake-up, not from the old deadline, so a tick that takes 50 ms is followed by
  // one immediate tick and not by a burst catching up.
  deadline_ns_ = SteadyNowNs() + kTickPeriod_ns;

  // Commands come before the flag is tested, so a restart that needs a rebuild gets it in this
  // same tick.
  DrainCommands();
  if (rebuild_requested_) {
    // Cleared first, so a rebuild that throws is not repeated on every tick.
    rebuild_requested_ = false;
    Rebuild();
  }
  Step();
}

void ActorProfileController::HandleCommand(ActorProfileCommand& command) {
  // A slot that holds no command (valueless) throws here, and the guard reports it.
  std::visit(
      [this](auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, RestartMeasuringCommand>) {
          if (pipeline_) {
            pipeline_->Restart();
          } else {
            rebuild_requested_ = true;
          }
        }
      },
      command);
  // Both commands withdraw the profile; for a clear this is the whole effect.
  profile_.store(nullptr);
}

std::string ActorProfileController::OpenInput() {
  input_.reset();  // closes the old cameras before the same devices are opened again
  const std::vector<CameraData> cameras =
      camera_config_ ? camera_config_->cameras : std::vector<CameraData>();
  if (cameras.empty()) {
    LogLine(kLogWarning) << "[ActorProfileController] No cameras configured.";
    cameras_list_.store(NoCameras());
    return kNoCamerasError;
  }
  auto list = std::make_shared<const std::vector<CameraData>>(cameras);
  try {
    input_ = std::make_unique<InputBuffer>(*list, false, camera_source_);
    // Published only once the cameras are open; if opening throws, input_ stays null from the
    // reset above.
    cameras_list_.store(std::move(list));
  } catch (const std::exception& e) {
    LogLine(kLogError) << "[ActorProfileController] Failed to open cameras: " << e.what();
    cameras_list_.store(NoCameras());
    return std::string("Failed to open cameras: ") + e.what();
  }
  return {};
}

void ActorProfileController::Rebuild() {
  const std::string input_error = OpenInput();
  // The old graph goes first, so that two sets of inference sessions never coexist.
  pipeline_.reset();
  pipeline_ = std::make_unique<ActorProfilePipeline>(app_config_, kSamplesNeeded);
  profile_.store(nullptr);
  // A build error takes precedence over an input error; when both succeed, null is published as
  // the last error.
  if (pipeline_->Built()) {
    // Logged by OpenInput in its own words.
    PublishLastError(input_error.empty() ? nullptr
                                         : std::make_shared<const std::string>(input_error));
  } else {
    ReportError(pipeline_->BuildError());
    // Without a pipeline, steps publish empty frames and the next restart command asks for a
    // rebuild.
    pipeline_.reset();
  }
  // Set after a failed build too, so this state alone does not tell that samples are arriving.
  state_.store(kMeasuring, std::memory_order_release);
}

void ActorProfileController::Step() {
  if (!input_ || !pipeline_) {
    PublishEmptyFrame();
    return;
  }
  std::optional<FrameSet> frame_set = input_->NextFrameSet();
  if (!frame_set) return;  // the last frame stays on screen
  PublishFrame(pipeline_->Step(*frame_set));
  // The frame is already out by now, so the one that completes the measurement is shown as well.
  if (pipeline_->State() != ActorProfilePipeline::kMeasured) return;
  if (std::optional<ActorProfile> profile = pipeline_->TakeMeasuredProfile()) {
    profile_.store(std::make_shared<const ActorProfile>(std::move(*profile)));
  }
}

void ActorProfileController::PublishFrame(FrameContext frame) {
  frame_.store(MakeFrameSnapshot(std::make_shared<const FrameContext>(std::move(frame)),
                                 nullptr,
                                 cameras_list_.load(),
                                 nullptr,
                                 nullptr));
}

void ActorProfileController::PublishEmptyFrame() { PublishFrame(FrameContext()); }

void ActorProfileController::OnStop() {
  pipeline_.reset();
  input_.reset();
  cameras_list_.store(NoCameras());
  profile_.store(nullptr);
  state_.store(kIdle, std::memory_order_release);
}

// The input stays open and the state word unchanged; the missing pipeline is what makes a later
// restart rebuild both.
void ActorProfileController::Recover() { pipeline_.reset(); }

}  // namespace quorvel
