// The spine of live capture: a controller thread that owns at most one input handler (the live
// cameras or a recording), at most one mocap pipeline, one actor slot per capture actor of the
// project and at most one open take, and advances in ticks of 33 ms. States: Inactive (no
// input), Preview (the cameras' images are shown, no pipeline) and Mocap (the pipeline runs,
// actors are solved and takes can be recorded).
//
// Each tick: pace, apply the queued commands, follow the project's changes (capture actors,
// profiles, characters, cameras), make the requested transition, open or close the take, and
// step one frame set, publishing what the GUI draws.
//
// Thread safety: the GUI thread is the only caller of Post, Start, RequestStop and Stop, and of
// the constructor and destructor. Everything else runs on the controller thread. GetState and
// the snapshot getters may be called from any thread: every snapshot is a shared constant
// replaced whole by an atomic store, and the state is an atomic read that may trail by a tick.
#pragma once

#include "capture/ActorSlot.h"
#include "capture/IInputHandler.h"
#include "capture/MocapCommand.h"
#include "capture/RigCache.h"
#include "core/ActiveObject.h"
#include "core/ActorProfile.h"
#include "core/AppConfig.h"
#include "core/CameraData.h"
#include "pipeline/nodes/MocapPipeline.h"
#include "pipeline/records/ActorRenderView.h"
#include "pipeline/records/FrameContext.h"
#include "pipeline/records/FrameSet.h"
#include "pipeline/records/FrameSnapshot.h"
#include "platform/camera/CameraSource.h"
#include "project/ProjectCharacters.h"
#include "project/ProjectController.h"
#include "takes/TakeWriteQueue.h"
#include "takes/TakeWriter.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

class alignas(64) MocapController : public ActiveObject<MocapController, MocapCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kGuarded;
  static constexpr const char* kThreadName = "capture";
  static constexpr std::int64_t kTickPeriod_ns = 33'000'000;
  // A pose this much older than the frame marks its actor lost.
  static constexpr std::int64_t kLostAfter_ms = 300;

  enum State : std::int32_t { kInactive = 1, kPreview = 2, kMocap = 3 };

  // An actor whose measured profile the standing calibration could not use.
  struct ProfileMismatch {
    std::string actor_name;
    std::uint64_t bones_compared = 0;
    std::uint64_t profile_bones_used = 0;
    double ratio = 0.0;  // median of profile length over session length
  };

  using ActorModels = std::vector<std::shared_ptr<const ActorModel>>;

  // Reads `project`'s snapshots (it must outlive the controller) and opens live cameras
  // through `cameras`. Publishes a default recording state, no actor models, an empty frame
  // and no mismatches. The thread is not started.
  explicit MocapController(
      ProjectController& project,
      std::shared_ptr<platform::CameraSource> cameras = platform::SystemCameraSource());
  // Stops and joins the thread, then closes what is open (slots and their live FBX files
  // first, then the take, the pipeline and the input).
  ~MocapController();
  MocapController(const MocapController&) = delete;
  MocapController& operator=(const MocapController&) = delete;

  // Any thread.
  State GetState() const { return static_cast<State>(state_.load()); }
  std::shared_ptr<const std::string> InputSource() const { return input_source_published_.load(); }
  std::shared_ptr<const RecordingState> Recording() const { return recording_state_.load(); }
  std::shared_ptr<const ActorModels> Models() const { return actor_models_.load(); }
  std::shared_ptr<const FrameSnapshot> Frame() const { return frame_snapshot_.load(); }
  // The source live cameras are opened through, whose device list the GUI shows.
  platform::CameraSource& Cameras() const { return *camera_source_; }
  std::shared_ptr<const std::vector<ProfileMismatch>> Mismatches() const {
    return mismatches_.load();
  }

  // How long a take's writer waits for its folder before the Transport and the quit question
  // say so.
  static constexpr std::chrono::seconds kTakeWaitShownAfter{1};

  // Any thread: waits until every take's writer has ended, or until `deadline`; the folders of
  // the takes still being written then (the takes folder for one not made yet), left unfinished
  // should the process end, each logged as "[MocapController] not saved: <folder>: its folder
  // does not answer; the take is left unfinished".
  std::vector<std::string> NameTakesUnwrittenAt(
      std::chrono::steady_clock::time_point deadline) const;

  // Hooks of the controller thread, run by the ActiveObject loop.
  void OnStart();
  void Tick();
  void OnStop();
  void Recover();
  void HandleCommand(MocapCommand& command);

 private:
  friend class MocapControllerTesting;

  // Project changes and transitions.
  void CheckProjectChanges();
  void ApplyRequestedState();
  void OpenPreview();
  void StartMocap();
  void DestroyWriters();
  // A new input handler (or none) for Preview or Mocap; replaces camera_list_.
  std::unique_ptr<IInputHandler> OpenInput(bool preview);
  std::unique_ptr<IInputHandler> OpenReplay();
  // The message shown when the replay of `folder` cannot be opened for `error`.
  std::string ReplayError(const std::filesystem::path& folder, const std::exception& error) const;

  // Actor slots.
  void UpdateActorSlots();
  bool AllSlotsHaveModels() const;

  // Recording.
  void UpdateRecording();
  void StartTake();
  // Queues the open take's end behind its frames, if a take is open, and returns at once: its
  // writer saves its live animation files first (take.json names only those saved), then closes
  // it; what it gives to say is published once it has (FollowTakeWriters). A take whose folder was
  // removed while it recorded is lost: nothing of it is saved (its live animations are dropped),
  // and the last error is the writer's LostMessage. Otherwise what went wrong becomes the last
  // error, the first that applies: the take left unfinished (its last take.json could not be
  // written, or its folder can no longer be reached through what the writer holds, when its live
  // animations are dropped), `ended_by` (the failure that ended the take), a failure of closing it,
  // a failure of its keypoint lines or of a record of it met once it was no longer open (its
  // frames were queued behind a folder that answered late), the writer's MovedMessage followed by
  // "; <n> of its camera images could not be saved" when some were not; followed by "; the live
  // animation could not be saved" when an animation file could not be, or that failure alone
  // ("cannot save live animation: <reason>").
  void StopTake(std::shared_ptr<const std::string> ended_by = nullptr);
  // Follows the takes' writers: the last take made, and what a finished one gave to say (the
  // last error; only logged for a take of a project no longer open), once; the finished are let
  // go. A take that could not be made once it was no longer the open one (Stop came before its
  // folder answered) is said as "cannot start take: <reason>; the <n> frames recorded for it are
  // not saved" (without the frames when none were), and logged so.
  void FollowTakeWriters();
  // Hands the begun live animations of the slots about to be replaced to the open take's
  // writer, which saves them and names them in the take (dropped without a take).
  void HandOverReplacedAnimations();
  // Attaches the image recorder once the take's writer has made its images folder.
  void AttachImageRecorder();
  // The take could not be made: said as the last error, and the request ends; its writer is
  // followed no further.
  void EndUnstartedTake(const std::string& error);
  // Ends the request and closes the open take after a write of it failed or it was found lost;
  // the failure stays the last error, unless closing left the take unfinished.
  void EndUnwritableTake(const TakeWriteQueue::Status& status);
  // Ends the request and closes the open take when its writer holds as many frames as it keeps
  // (`what` and `seconds`: "frames" and the writer's bound), or its image recorder as many
  // camera images.
  void EndFullTake(const char* what, int seconds);
  // Posts the frame's writes to the take's writer.
  void FeedTake(const FrameSet& frame_set, const FrameContext& frame, std::string_view phase);
  // Waits for the takes' writers while their folders answer: one whose call has waited
  // kTakeWaitShownAfter is left to go on.
  void WaitForAnsweringTakeWriters() const;
  void PublishRecordingError(std::shared_ptr<const std::string> message);
  void PublishRecordingState();

  // Frame step.
  void StepFrame();
  void PreviewStep(FrameSet& frame_set);
  void MocapStep(const FrameSet& frame_set);
  void CheckProfiles();
  // Sets and publishes the input source; a change withdraws what a Start said about the one
  // before.
  void SetInputSource(std::shared_ptr<const std::string> path);
  // When another project has opened, a failure of the previous project's take is no longer
  // shown, an input source inside the previous project's folder (one of its takes) goes back to
  // the live cameras, and a replay of it back to Preview.
  void ForgetPreviousProject();
  ActorRenderView MakeActorRenderView(std::size_t slot_index) const;
  void AddLiveFrame(ActorSlot& slot, std::int64_t ts_ms);
  void PublishFrame(std::shared_ptr<const FrameContext> frame,
                    std::shared_ptr<const std::vector<ActorRenderView>> actors);

  // Controller thread only, except where said. Declared so that the destructor closes the
  // slots first and the input last.
  ProjectController& project_;
  std::shared_ptr<platform::CameraSource> camera_source_;
  std::atomic<std::int32_t> state_{kInactive};  // any thread reads
  std::int32_t requested_state_ = 0;            // 0 none, 2 Preview, 3 Mocap
  std::int64_t deadline_ns_ = 0;
  std::shared_ptr<const AppConfig> app_config_;
  std::shared_ptr<const CameraConfig> camera_config_;
  std::shared_ptr<const std::string> input_source_;
  // The input source the running Mocap was started on (null: the live cameras), which its takes
  // record: a source set during Mocap takes effect at the next start.
  std::shared_ptr<const std::string> capture_source_;
  // The project folder the input source was chosen in.
  std::shared_ptr<const std::string> project_path_;
  // The recording request.
  bool requested_ = false;
  bool keep_keypoints_ = true;
  bool keep_images_ = false;
  bool keep_animation_ = true;
  std::unique_ptr<IInputHandler> input_;
  // Why the last OpenInput gave no input handler; empty when it gave one.
  std::string input_error_;
  // The input failure last logged, so that one failure is logged once: a failed Start and the
  // preview that follows it, or a preview opened again on the same cameras, do not repeat it.
  // Cleared when an input opens.
  std::string logged_input_error_;
  // The input failure a Start published as the last error: withdrawn when the input changes.
  std::shared_ptr<const std::string> published_input_error_;
  std::unique_ptr<MocapPipeline> pipeline_;
  // The open take's writer, run aside; null while no take is open.
  std::shared_ptr<TakeWriteQueue> take_;
  // Every take writer not yet followed to its end, the open one among them; under
  // `writers_mutex_` (the exit reads it from another thread).
  mutable std::mutex writers_mutex_;
  std::vector<std::shared_ptr<TakeWriteQueue>> writers_;
  // The takes folder the open take is made in.
  std::filesystem::path take_takes_folder_;
  // The project each take writer not yet followed to its end was made in, as it was opened
  // (this thread only).
  std::map<const TakeWriteQueue*, std::shared_ptr<const ProjectController::OpenedFolder>>
      writer_projects_;
  // The images folder the open take's writer makes, handed to this thread.
  struct ImagesFolderHandoff {
    std::mutex mutex;
    bool ready = false;  // under `mutex`
    HeldFolder folder;   // under `mutex`
  };
  std::shared_ptr<ImagesFolderHandoff> images_handoff_;
  // The actors whose calibration was posted to the open take.
  std::vector<bool> take_actors_completed_;
  // The set times of the open take's first and last frames posted (its duration).
  std::optional<std::int64_t> take_first_set_ts_ms_;
  std::optional<std::int64_t> take_last_ts_ms_;
  // The duration of the take last ended, said while its writer finishes it.
  double ended_duration_s_ = 0.0;
  // The folder of the last take the writer made (RecordingState::made_take).
  std::string made_take_;
  // The open take's first frame time, which its live FBX keys count from.
  std::optional<std::int64_t> take_first_ts_ms_;
  // The open take's 2D keypoint failure has been published.
  bool keypoints_failure_reported_ = false;
  // The last failure of a take published as the last error; it belongs to the project the take
  // was recorded in.
  std::shared_ptr<const std::string> recording_error_;
  std::atomic<std::shared_ptr<const std::string>> input_source_published_;
  std::atomic<std::shared_ptr<const RecordingState>> recording_state_;
  std::atomic<std::shared_ptr<const ActorModels>> actor_models_;
  std::atomic<std::shared_ptr<const FrameSnapshot>> frame_snapshot_;
  std::atomic<std::shared_ptr<const std::vector<ProfileMismatch>>> mismatches_;
  std::shared_ptr<const std::vector<CameraData>> camera_list_;
  std::shared_ptr<const ProjectCharacters> characters_;
  std::shared_ptr<const ProjectController::ActorProfiles> profiles_;
  RigCache rig_cache_;
  std::vector<ActorSlot> slots_;
};

}  // namespace quorvel
