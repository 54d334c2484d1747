// The capture controller's live takes: a recording request opens a take once the pipeline
// captures, every Mocap frame feeds it, and it closes when the request ends, when Mocap does or
// when the take can no longer be written.
#include "capture/MocapController.h"
#include "core/Log.h"
#include "takes/TakeNameReservations.h"
#include "takes/TakeNames.h"
#include "takes/TakeWriteQueue.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// Said after another failure of the same take when its live animation could not be saved too.
constexpr const char* kLiveAnimationNotSaved = "the live animation could not be saved";

}  // namespace

void MocapController::UpdateRecording() {
  FollowTakeWriters();
  if (take_) {
    const std::shared_ptr<const TakeWriteQueue::Status> status = take_->CurrentStatus();
    if (!status->start_error.empty()) {
      EndUnstartedTake(status->start_error);
    } else if (status->keypoints_failed || !status->write_error.empty() || status->lost ||
               status->unreachable) {
      if (status->keypoints_failed && !keypoints_failure_reported_) {
        // The cache writer has logged it; the user must learn that the take lost its keypoints.
        keypoints_failure_reported_ = true;
        PublishRecordingError(std::make_shared<const std::string>(status->keypoints_failure));
      }
      EndUnwritableTake(*status);
    } else {
      AttachImageRecorder();
    }
  }
  if (requested_ && state_.load() == kMocap && pipeline_ && pipeline_->PhaseName() == "capturing") {
    if (!take_) StartTake();
  } else if (take_) {
    StopTake();
  }
  PublishRecordingState();
}

void MocapController::StartTake() {
  StopTake();
  if (slots_.empty()) return;
  std::vector<TakeActorInfo> actors;
  actors.reserve(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const ActorSlot& slot = slots_[i];
    TakeActorInfo info;
    info.id = slot.capture_actor.actor_id;
    info.name = slot.model ? slot.model->name : std::string();
    info.character = slot.character;
    info.color = slot.capture_actor.color;
    info.posture_correction = slot.capture_actor.posture_correction;
    info.hand_pose = pipeline_ ? pipeline_->LaneHandPose(i) : slot.capture_actor.hand_pose;
    actors.push_back(std::move(info));
  }
  // What this Mocap captures: a source chosen since takes effect at the next start only.
  nlohmann::json source = capture_source_
                              ? nlohmann::json{{"type", "replay"}, {"path", *capture_source_}}
                              : nlohmann::json{{"type", "live"}};
  TakeContents contents{keep_keypoints_, keep_images_, keep_animation_};
  if (input_ && !input_->HasImages()) {
    // A 2D keypoint replay has no images to keep, and keeps its keypoints at least.
    contents.images = false;
    if (!contents.animation) contents.keypoints = true;
  }
  // The take begins only in the project folder that is open, not in one deleted, moved or
  // replaced since it was opened (the writer compares it with what the open recorded). Its name
  // and its folder are made by the take's writer, aside: the capture thread never waits for the
  // folder.
  const std::shared_ptr<const ProjectController::OpenedFolder> project = project_.opened_folder();
  const std::filesystem::path folder = project->path / "takes";
  auto images = contents.images && input_ ? std::make_shared<ImagesFolderHandoff>() : nullptr;
  TakeWriteQueue::MakeWriter make = [folder,
                                     contents,
                                     config = *app_config_,
                                     cameras =
                                         camera_list_ ? *camera_list_ : std::vector<CameraData>(),
                                     actors = std::move(actors),
                                     source = std::move(source),
                                     identity = project->identity,
                                     images]() mutable {
    // Named by the writer, in the process's book of take names: a take stopped while its folder
    // is not made yet keeps its name from the next take's writer, which lists the same folder.
    auto writer = std::make_unique<TakeWriter>(folder,
                                               TakeNameReservations::Instance(),
                                               contents,
                                               config,
                                               cameras,
                                               std::move(actors),
                                               std::move(source),
                                               identity);
    if (images) {
      // Made now, noted in take.json only from the frame at which the images begin.
      HeldFolder made = writer->CheckFolder()
                            ? writer->HeldTakeFolder().MakeFolder(std::string(kTakeImagesFolder))
                            : HeldFolder();
      std::lock_guard<std::mutex> lock(images->mutex);
      images->folder = std::move(made);
      images->ready = true;
    }
    return writer;
  };
  take_ =
      std::make_shared<TakeWriteQueue>("the take recorded in " + folder.string(), std::move(make));
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    writers_.push_back(take_);
  }
  writer_projects_[take_.get()] = project;
  images_handoff_ = std::move(images);
  take_takes_folder_ = folder;
  take_first_ts_ms_.reset();
  take_first_set_ts_ms_.reset();
  take_last_ts_ms_.reset();
  take_actors_completed_.assign(slots_.size(), false);
  keypoints_failure_reported_ = false;
  // The live animations are kept in memory while the take records; the take's writer saves them
  // through the take's folder as it holds it, wherever it is then, never at its path.
  if (contents.animation) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].fbx_writer) slots_[i].fbx_writer->Begin(std::string(), LiveCaptureName(i));
    }
  }
}

void MocapController::AttachImageRecorder() {
  if (!images_handoff_ || !input_) return;
  HeldFolder folder;
  {
    std::lock_guard<std::mutex> lock(images_handoff_->mutex);
    if (!images_handoff_->ready) return;
    folder = std::move(images_handoff_->folder);
  }
  images_handoff_.reset();
  if (!folder.IsOpen()) return;
  // Failures from here on are not the take's to catch: they leave the tick, and Mocap falls
  // back to Preview, which closes the take. The images are written through the take's folder
  // as held, wherever it is then, never at its path; take.json names them from the frame they
  // begin at, the frames posted before this.
  // The recorder never waits for the folder on the capture thread: a set its writers have no
  // room for ends the take (MocapStep), and its metadata is rewritten by its writers.
  InputRecorderOptions options;
  options.wait_when_full = false;
  input_->StartRecording(std::move(folder), std::move(options));
  take_->Post([](TakeWriter& writer) { writer.MarkFirstFrame(); });
}

namespace {

// The live animations handed to the take's writer at the take's end. Those it never saved (the
// take was never made) are dropped, never saved at no folder.
struct LiveAnimations {
  std::vector<std::unique_ptr<FbxAnimationWriter>> writers;
  LiveAnimations() = default;
  LiveAnimations(const LiveAnimations&) = delete;
  LiveAnimations& operator=(const LiveAnimations&) = delete;
  ~LiveAnimations() {
    for (const std::unique_ptr<FbxAnimationWriter>& writer : writers) {
      if (writer) writer->Discard();
    }
  }
};

// Saves the live animation of actor `index`, if it was begun, through the take's folder, and
// names it in the take; a failure is logged and, when the first, kept in `failure`.
void SaveLiveAnimation(TakeWriter& take,
                       FbxAnimationWriter* writer,
                       std::size_t index,
                       std::string& failure) {
  if (writer == nullptr || !writer->IsBegun()) return;
  if (!take.CheckFolder()) {
    // Lost with its folder, or its folder out of reach: a save would land nowhere, or make the
    // folders again around it. A take left unfinished says that its animation is not among its
    // files.
    writer->Discard();
    if (take.Unreachable() && failure.empty()) failure = take.UnfinishedReason();
    return;
  }
  try {
    // Where the take's folder is now, should it have been moved since the animation began.
    writer->WriteThrough(take.HeldTakeFolder());
    writer->Save();
    // Named in the take's record only now: a file that could not be saved is not claimed.
    take.AnimationSaved(index);
  } catch (const std::exception& error) {
    writer->Discard();
    LogLine(kLogWarning) << "[MocapController] cannot save live animation: " << error.what();
    if (failure.empty()) failure = error.what();
  }
}

// The take's end on its writer: its live animations saved, then the take closed. Returns what
// is to be said of it (see StopTake).
std::shared_ptr<const std::string> FinishTake(TakeWriter& take,
                                              LiveAnimations& animations,
                                              std::shared_ptr<const std::string> ended_by,
                                              std::size_t images_not_saved) {
  // Each step runs whatever the one before it did, so a file that cannot be saved never leaves
  // the take open.
  //
  // A take whose folder was removed while it recorded (its project deleted) is lost: nothing
  // of it is saved, since every save would make the folders again, the project's among them,
  // around a record that claims files which went with the folder. One only moved is saved where
  // its folder is now. One that can no longer be reached is left unfinished where its files
  // are: nothing more of it is saved, and nothing at its old path.
  const bool lost = !take.CheckFolder() && take.Lost();
  std::string animation_failure;
  for (std::size_t i = 0; i < animations.writers.size(); ++i) {
    if (lost) {
      if (animations.writers[i]) animations.writers[i]->Discard();
      continue;
    }
    SaveLiveAnimation(take, animations.writers[i].get(), i, animation_failure);
  }
  std::shared_ptr<const std::string> shown = std::move(ended_by);
  take.Close();
  if (lost) {
    // Said as a take that failed to write is, whatever ended it; the writer has logged it.
    shown = std::make_shared<const std::string>(take.LostMessage());
  } else if (!take.UnfinishedReason().empty()) {
    // The take's last writes can fail too (a disk that filled up since): Stop must not look
    // like a success then. A take whose last take.json failed is left unfinished (listed as
    // interrupted, out of Capture's inputs): the user learns that, and why, in place of the
    // failure that ended it. The writer has logged the failed writes.
    auto message =
        std::make_shared<const std::string>("take " + take.Folder().filename().string() +
                                            " is left unfinished: " + take.UnfinishedReason());
    LogLine(kLogWarning) << "[MocapController] " << *message;
    shown = std::move(message);
  } else if (!shown && !take.CloseError().empty()) {
    shown = std::make_shared<const std::string>(take.CloseError());
  } else if (!shown && take.KeypointsFailed()) {
    // Its frames failed after it was no longer the open take (Stop came first): the keypoints
    // after the failure are not saved, which the user learns as they would have while it was
    // open. The cache writer has logged it.
    shown = std::make_shared<const std::string>(take.KeypointsFailure());
  } else if (!shown && !take.WriteError().empty()) {
    // A record of it (take.json, a calibration) that failed once it was no longer open; the
    // writer has logged it.
    shown = std::make_shared<const std::string>(take.WriteError());
  } else if (!shown && !take.MovedMessage().empty()) {
    // The take is whole, but not where the user would look for it: they learn where it went,
    // and whether camera images of it are missing.
    std::string moved = take.MovedMessage();
    if (images_not_saved > 0) {
      moved += "; " + std::to_string(images_not_saved) + " of its camera images could not be saved";
    }
    shown = std::make_shared<const std::string>(std::move(moved));
  }
  // A live animation that could not be saved is told whatever else is: the take keeps none,
  // though REC asked for it.
  if (!animation_failure.empty()) {
    shown = std::make_shared<const std::string>(
        shown ? *shown + "; " + kLiveAnimationNotSaved
              : std::string("cannot save live animation: ") + animation_failure);
  }
  return shown;
}

}  // namespace

void MocapController::StopTake(std::shared_ptr<const std::string> ended_by) {
  if (!take_) return;
  // The recorder lets go of the images first; the take's end is queued behind its frames, and
  // Stop answers at once: the take is finished when its folder answers. The recorder is
  // finished by the take's writer, before the take's close: its last images and its metadata
  // wait for the folder there, not here.
  std::shared_ptr<InputRecorder> recorder(input_ ? input_->HandOverRecorder() : nullptr);
  auto animations = std::make_shared<LiveAnimations>();
  for (ActorSlot& slot : slots_) {
    std::unique_ptr<FbxAnimationWriter> begun;
    if (slot.fbx_writer && slot.fbx_writer->IsBegun()) {
      begun = std::move(slot.fbx_writer);
      // The next take's writer, built as the one handed over was.
      slot.fbx_writer = std::make_unique<FbxAnimationWriter>(slot.export_mesh);
    }
    animations->writers.push_back(std::move(begun));
  }
  if (take_first_set_ts_ms_ && take_last_ts_ms_) {
    ended_duration_s_ = static_cast<double>(*take_last_ts_ms_ - *take_first_set_ts_ms_) / 1000.0;
  }
  take_->Close([animations, ended_by = std::move(ended_by), recorder](TakeWriter& take) {
    const std::size_t images_not_saved = recorder ? recorder->Finish() : 0;
    return FinishTake(take, *animations, ended_by, images_not_saved);
  });
  take_.reset();
  images_handoff_.reset();
  take_first_ts_ms_.reset();
  take_first_set_ts_ms_.reset();
  take_last_ts_ms_.reset();
}

void MocapController::HandOverReplacedAnimations() {
  auto replaced = std::make_shared<LiveAnimations>();
  bool any = false;
  for (ActorSlot& slot : slots_) {
    std::unique_ptr<FbxAnimationWriter> begun;
    if (slot.fbx_writer && slot.fbx_writer->IsBegun()) begun = std::move(slot.fbx_writer);
    any = any || begun != nullptr;
    replaced->writers.push_back(std::move(begun));
  }
  if (!any || !take_) return;
  take_->Post([replaced](TakeWriter& take) {
    std::string failure;
    for (std::size_t i = 0; i < replaced->writers.size(); ++i) {
      SaveLiveAnimation(take, replaced->writers[i].get(), i, failure);
    }
  });
}

namespace {

// Whether two opens are of one project folder: the same folder, wherever it is now (one renamed
// while a take recorded is still the take's project), or where either was not identified, the
// same path.
bool SameProject(const ProjectController::OpenedFolder& a,
                 const ProjectController::OpenedFolder& b) {
  if (a.identity && b.identity) return a.identity->SameFolder(*b.identity);
  return a.path == b.path;
}

}  // namespace

void MocapController::FollowTakeWriters() {
  std::vector<std::shared_ptr<TakeWriteQueue>> ended;
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    for (auto it = writers_.begin(); it != writers_.end();) {
      const std::shared_ptr<const TakeWriteQueue::Status> status = (*it)->CurrentStatus();
      if (status->started) made_take_ = status->folder.string();
      if (status->finished && *it != take_) {
        ended.push_back(*it);
        it = writers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<TakeWriteQueue>& writer : ended) {
    const auto made_in = writer_projects_.extract(writer.get());
    const std::shared_ptr<const TakeWriteQueue::Status> status = writer->CurrentStatus();
    std::shared_ptr<const std::string> outcome = status->outcome;
    bool logged = false;
    if (!outcome && !status->start_error.empty()) {
      // A take that could not be made once it was no longer the open one (Stop came before its
      // folder answered): what it recorded is lost, and said as a failed start is, with what
      // was lost. A failed start of the open take was said when it was met (EndUnstartedTake).
      std::string message = "cannot start take: " + status->start_error;
      if (status->unwritten_frames > 0) {
        message += "; the " + std::to_string(status->unwritten_frames) +
                   " frames recorded for it are not saved";
      }
      outcome = std::make_shared<const std::string>(std::move(message));
      logged = true;
    }
    if (!outcome) continue;
    // A take whose end came after another project opened (its folder answered late) is news of
    // the project it was made in, not of the one open now: the log says it as that project's.
    const std::shared_ptr<const ProjectController::OpenedFolder> opened = project_.opened_folder();
    if (!made_in.empty() && made_in.mapped() && opened &&
        !SameProject(*made_in.mapped(), *opened)) {
      LogLine(kLogWarning) << "[MocapController] " << *outcome << " (a take of "
                           << made_in.mapped()->path.string() << ", which is no longer open)";
      continue;
    }
    if (logged) LogLine(kLogWarning) << "[MocapController] " << *outcome;
    PublishRecordingError(std::move(outcome));
  }
}

void MocapController::EndUnstartedTake(const std::string& error) {
  LogLine(kLogWarning) << "[MocapController] cannot start take: " << error;
  // REC must not look as if it did nothing: the Transport window and the status bar show it.
  PublishRecordingError(
      std::make_shared<const std::string>(std::string("cannot start take: ") + error));
  requested_ = false;
  for (ActorSlot& slot : slots_) {
    if (slot.fbx_writer) slot.fbx_writer->Discard();
  }
  if (input_) input_->StopRecording();
  // Said here: the writer is followed no further, so that its end does not say it again.
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    std::erase(writers_, take_);
  }
  writer_projects_.erase(take_.get());
  take_.reset();
  images_handoff_.reset();
  take_first_ts_ms_.reset();
  take_first_set_ts_ms_.reset();
  take_last_ts_ms_.reset();
}

void MocapController::EndUnwritableTake(const TakeWriteQueue::Status& status) {
  // REC must not go on counting frames that are not saved (a full disk): the take closes as Stop
  // would close it, keeping what reached the disk, and the request ends so that no next take
  // opens on the same disk. The failure that ended it stays shown, not a later one of closing,
  // unless closing left the take unfinished: that is what the user must learn then.
  std::shared_ptr<const std::string> reason = keypoints_failure_reported_ ? LastError() : nullptr;
  if (status.lost) {
    reason = std::make_shared<const std::string>(status.lost_message);
  } else if (status.unreachable) {
    reason = std::make_shared<const std::string>(
        "take " + status.name + " is left unfinished: " + status.unfinished_reason);
  } else if (!reason) {
    reason = std::make_shared<const std::string>(
        status.write_error.empty() ? status.keypoints_failure : status.write_error);
  }
  LogLine(kLogWarning) << "[MocapController] recording ended: " << *reason;
  requested_ = false;
  StopTake(std::move(reason));
}

void MocapController::EndFullTake(const char* what, int seconds) {
  // The take's folder has not answered for as long as the queue holds frames (or the image
  // recorder images): the take ends here, and what was queued is written when the folder
  // answers.
  const std::shared_ptr<const TakeWriteQueue::Status> status = take_->CurrentStatus();
  const std::string name = status->name.empty() ? std::string("the take") : "take " + status->name;
  auto reason = std::make_shared<const std::string>(
      name + " ended: its folder did not answer while " + std::to_string(seconds) + " s of " +
      what + " waited; they are written when it answers");
  LogLine(kLogWarning) << "[MocapController] recording ended: " << *reason;
  requested_ = false;
  StopTake(reason);
  PublishRecordingError(std::move(reason));
}

void MocapController::FeedTake(const FrameSet& frame_set,
                               const FrameContext& frame,
                               std::string_view phase) {
  // A take that keeps images begins with its first image: its frames wait for the recorder.
  if (images_handoff_) return;
  // What the writer needs of the frame, copied: the set's times, the 2D keypoints, the hand pose
  // settings in force and the calibrations completed with this frame.
  FrameSet times;
  times.ts_ms = frame_set.ts_ms;
  times.cam_ts_ms = frame_set.cam_ts_ms;
  FrameContext keypoints;
  keypoints.ts_ms = frame.ts_ms;
  keypoints.keypoints2d = frame.keypoints2d;
  std::vector<HandPoseSetting> hand_poses;
  hand_poses.reserve(slots_.size());
  for (std::size_t j = 0; j < slots_.size(); ++j) hand_poses.push_back(pipeline_->LaneHandPose(j));
  std::vector<std::pair<std::size_t, RetargetingData>> completed;
  for (std::size_t j = 0; j < slots_.size() && j < take_actors_completed_.size(); ++j) {
    const std::optional<RetargetingData>& retargeting = pipeline_->LaneRetargeting(j);
    if (!take_actors_completed_[j] && retargeting) completed.emplace_back(j, *retargeting);
  }
  // The take begins with its first frame, whenever its folder answers: its time is taken here.
  std::optional<std::chrono::system_clock::time_point> first_frame_at;
  if (!take_first_set_ts_ms_) first_frame_at = std::chrono::system_clock::now();
  const bool posted = take_->PostFrame([times = std::move(times),
                                        keypoints = std::move(keypoints),
                                        phase = std::string(phase),
                                        hand_poses = std::move(hand_poses),
                                        completed,
                                        first_frame_at](TakeWriter& take) {
    if (first_frame_at) take.NoteFirstFrameTime(*first_frame_at);
    for (std::size_t j = 0; j < hand_poses.size(); ++j) take.RecordHandPose(j, hand_poses[j]);
    take.WriteKeypoints2D(times, keypoints, phase);
    for (const auto& [j, retargeting] : completed) {
      if (!take.IsActorComplete(j)) take.CompleteActor(j, retargeting);
    }
  });
  if (!posted) {
    EndFullTake("frames", TakeWriteQueue::kQueuedFrameSeconds);
    return;
  }
  for (const auto& entry : completed) take_actors_completed_[entry.first] = true;
  if (!take_first_ts_ms_) take_first_ts_ms_ = frame.ts_ms;
  if (!take_first_set_ts_ms_) take_first_set_ts_ms_ = frame_set.ts_ms;
  take_last_ts_ms_ = frame_set.ts_ms;
}

void MocapController::PublishRecordingError(std::shared_ptr<const std::string> message) {
  recording_error_ = message;
  PublishLastError(std::move(message));
}

void MocapController::PublishRecordingState() {
  auto state = std::make_shared<RecordingState>();
  state->requested = requested_;
  const std::shared_ptr<const TakeWriteQueue::Status> open =
      take_ ? take_->CurrentStatus() : nullptr;
  if (open && open->started) {
    state->recording = true;
    state->take_name = open->name;
    if (take_first_set_ts_ms_ && take_last_ts_ms_) {
      state->duration_s = static_cast<double>(*take_last_ts_ms_ - *take_first_set_ts_ms_) / 1000.0;
    }
  }
  state->waiting = requested_ && state_.load() == kMocap && !state->recording;
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    for (const std::shared_ptr<TakeWriteQueue>& writer : writers_) {
      const std::shared_ptr<const TakeWriteQueue::Status> status = writer->CurrentStatus();
      // A take whose end is queued is still being recorded until its writer was followed to
      // its end (FollowTakeWriters), which says what it gave to say first.
      if (writer != take_ && status->started && !state->recording) {
        state->recording = true;
        state->take_name = status->name;
        state->duration_s = ended_duration_s_;
      }
      if (state->waiting_take.empty() && writer->Waited() >= kTakeWaitShownAfter) {
        state->waiting_take =
            status->name.empty() ? take_takes_folder_.filename().string() : status->name;
      }
    }
  }
  state->keep_keypoints = keep_keypoints_;
  state->keep_images = keep_images_;
  state->keep_animation = keep_animation_;
  state->made_take = made_take_;
  recording_state_.store(std::move(state));
}

std::vector<std::string> MocapController::NameTakesUnwrittenAt(
    std::chrono::steady_clock::time_point deadline) const {
  std::vector<std::shared_ptr<TakeWriteQueue>> writers;
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    writers = writers_;
  }
  std::vector<std::string> unwritten;
  for (const std::shared_ptr<TakeWriteQueue>& writer : writers) {
    if (writer->WaitUntil(deadline)) continue;
    const std::shared_ptr<const TakeWriteQueue::Status> status = writer->CurrentStatus();
    unwritten.push_back(status->started ? status->folder.string() : take_takes_folder_.string());
    LogLine(kLogError) << "[MocapController] not saved: " << unwritten.back()
                       << ": its folder does not answer; the take is left unfinished";
  }
  return unwritten;
}

void MocapController::WaitForAnsweringTakeWriters() const {
  std::vector<std::shared_ptr<TakeWriteQueue>> writers;
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    writers = writers_;
  }
  for (const std::shared_ptr<TakeWriteQueue>& writer : writers) {
    while (!writer->Finished() && writer->Waited() < kTakeWaitShownAfter) {
      writer->WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
  }
}

}  // namespace quorvel
