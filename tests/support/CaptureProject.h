// A capture set-up for the capture controller's tests: a temporary project opened by the real
// project controller (its thread running), with studio cameras, measured actor profiles,
// capture actors and the two built-in characters on synthetic-rig FBX files, and synthetic
// cameras serving the studio's pictures as MJPEG at 30 frames per second. The capture
// controller is made on it but not started.
//
// Thread safety: the test thread stands for the GUI thread: it posts commands and reads
// snapshots; the controllers run on their own threads.
#pragma once

#include "capture/MocapController.h"
#include "core/UiConfig.h"
#include "pipeline/records/FrameContext.h"
#include "project/ProjectController.h"
#include "project/TakeInfo.h"
#include "support/SyntheticCameraSource.h"
#include "support/SyntheticStudio.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct CaptureProjectOptions {
  int cameras = 2;
  // The people the cameras see; none gives an empty room.
  std::vector<StudioPerson> people{};
  // Studio frames the cameras serve, in a loop.
  int frames = 3;
  std::uint64_t seed = 3;
  // One capture actor per entry, with a measured profile of that id and the default
  // character.
  std::vector<std::string> actors = {"ann"};
  bool streaming_fit = false;
  // The detector model folder; empty: the test network.
  std::string detector{};
  // The cameras serve the studio's first frame only until StartWalking, and from then on
  // every frame in turn: a scene that stands still for as long as a test needs.
  bool hold_first_frame = false;
  // With hold_first_frame: from StartWalking on the cameras are stepped (see
  // SyntheticCameraSource::Step), each studio frame once Release lets it through, stamped at
  // the cameras' rate, so that the pipeline steps every frame whatever the machine's speed.
  bool stepped_walk = false;
  // The project's folder (a folder that may stop answering); empty: one of the set-up's own.
  std::filesystem::path folder{};
};

class CaptureProject {
 public:
  explicit CaptureProject(CaptureProjectOptions options = {});
  // Stops the capture controller, then the project controller.
  ~CaptureProject();
  CaptureProject(const CaptureProject&) = delete;
  CaptureProject& operator=(const CaptureProject&) = delete;

  const SyntheticStudio& Studio() const { return *studio_; }
  ProjectController& Project() { return *project_; }
  MocapController& Mocap() { return *mocap_; }
  // The cameras serving now (the held first frame, or the studio's frames).
  SyntheticCameraSource& Cameras() { return *source_; }
  // Held cameras: the studio's frames start now, from frame 0 (test thread); stepped cameras
  // serve frames 0 and 1 and wait for Release.
  void StartWalking();
  // Stepped cameras serve the studio's frames before `frames` (test thread).
  void Release(int frames);
  bool Stepped() const { return options_.stepped_walk; }
  // Every camera source unplugs or replugs the camera.
  void Unplug(const std::string& id);
  void Replug(const std::string& id);
  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path TakesFolder() const { return folder_ / "takes"; }
  // The steady clock in milliseconds just before the serving source was made: frame k of
  // camera c is due at this plus its phase plus k periods.
  std::int64_t SourceOriginMs() const { return source_origin_ms_.load(); }
  // While set, every camera delivers grey one-channel frames, breaking the camera layer's
  // promise of colour images, so that the live pipeline fails on them.
  void GreyFrames(bool grey);
  // The studio frame a camera served at `time_ms` (its stamp), given its phase; 0 for held
  // cameras before they walk.
  int ServedFrame(std::int64_t time_ms, std::size_t camera) const;
  // The studio frame the cameras serve now, counted without wrapping; 0 while held. Stepped
  // cameras serve the last frame let through.
  int ServingNow() const;

  // The take of that name in the project controller's take listing now; none when unlisted.
  std::optional<TakeInfo> ListedTake(const std::string& name) const;

  // Posts `command` to the project controller and waits for `done`.
  bool Change(ProjectCommand command, const std::function<bool()>& done);
  // Waits until `count` new frame snapshots have been published after the call, each being
  // handed to `seen` when given; false at the deadline.
  bool WaitForFrames(int count,
                     const std::function<void(const FrameSnapshot&)>& seen = {},
                     std::chrono::seconds deadline = std::chrono::seconds(60));

  static constexpr double kCameraPhaseMs = 3.0;

  // What the test thread changes of the running cameras (shared with their streams).
  struct Switch;

 private:
  CaptureProjectOptions options_;
  TempDir dir_;
  std::filesystem::path folder_;
  std::unique_ptr<SyntheticStudio> studio_;
  std::atomic<std::int64_t> source_origin_ms_{0};
  std::atomic<bool> walking_{false};
  std::atomic<int> released_{0};  // stepped cameras: the frames let through
  std::vector<SyntheticCamera> studio_cameras_;
  std::shared_ptr<SyntheticCameraSource> held_;
  std::shared_ptr<SyntheticCameraSource> source_;
  std::shared_ptr<Switch> switch_;
  std::unique_ptr<ProjectController> project_;
  std::unique_ptr<MocapController> mocap_;
};

// The status of the frame's first actor lane; -1 without a frame or a lane.
int FirstLaneStatus(const FrameContext* frame);

// The detector and whole-body test networks, on the CPU, with the hand pipeline off.
void UseTestNetworks(AppConfig& config, bool streaming_fit);

// The profile of the id, named "Actor <id>", with the bone lengths of the studio's person
// (the last one when there are fewer) in its first frame, as the actor measuring gives them.
// The tracker binds a lane that has a profile only to a person of its lengths.
std::shared_ptr<const ActorProfile> MeasuredProfile(const std::string& id,
                                                    const SyntheticStudio& studio,
                                                    int person);

// Waits up to a generous deadline for `done`.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  return WaitFor(done, deadline);
}

}  // namespace quorvel::testing
