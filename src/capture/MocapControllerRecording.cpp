// The capture controller's live takes: a recording request opens a take once the pipeline
// captures, every Mocap frame feeds it, and it closes when the request ends, when Mocap does or
// when the take can no longer be written.
#include "capture/MocapController.h"
#include "core/Log.h"
#include "takes/TakeLayout.h"
#include "takes/TakeNames.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace quorvel {

namespace {

// Said after another failure of the same take when its live animation could not be saved too.
constexpr const char* kLiveAnimationNotSaved = "the live animation could not be saved";

}  // namespace

void MocapController::UpdateRecording() {
  if (take_ && (take_->KeypointsFailed() || !take_->WriteError().empty() || take_->Lost() ||
                take_->Unreachable())) {
    EndUnwritableTake();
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
  const nlohmann::json source = capture_source_
                                    ? nlohmann::json{{"type", "replay"}, {"path", *capture_source_}}
                                    : nlohmann::json{{"type", "live"}};
  TakeContents contents{keep_keypoints_, keep_images_, keep_animation_};
  if (input_ && !input_->HasImages()) {
    // A 2D keypoint replay has no images to keep, and keeps its keypoints at least.
    contents.images = false;
    if (!contents.animation) contents.keypoints = true;
  }
  try {
    // The take begins only in the project folder that is open, not in one deleted, moved or
    // replaced since it was opened (the writer compares it with what the open recorded).
    const std::shared_ptr<const ProjectController::OpenedFolder> project = project_.opened_folder();
    const std::filesystem::path folder = project->path / "takes";
    const std::string name = NextTakeNameInFolder(folder);
    take_ = std::make_unique<TakeWriter>(folder,
                                         name,
                                         contents,
                                         *app_config_,
                                         camera_list_ ? *camera_list_ : std::vector<CameraData>(),
                                         std::move(actors),
                                         source,
                                         project->identity);
    made_take_ = (folder / name).string();
  } catch (const std::exception& error) {
    LogLine(kLogWarning) << "[MocapController] cannot start take: " << error.what();
    // REC must not look as if it did nothing: the Transport window and the status bar show it.
    PublishRecordingError(
        std::make_shared<const std::string>(std::string("cannot start take: ") + error.what()));
    requested_ = false;
    take_.reset();
    return;
  }
  take_first_ts_ms_.reset();
  keypoints_failure_reported_ = false;
  // Failures from here on are not the take's to catch: they leave the tick, and Mocap falls
  // back to Preview, which closes the take. The images and the live animations are written
  // through the take's folder as held, wherever it is then, never at its path.
  if (contents.images && input_) {
    HeldFolder images = take_->MarkFirstFrame();
    if (images.IsOpen()) input_->StartRecording(std::move(images));
  }
  if (contents.animation) {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].fbx_writer) {
        slots_[i].fbx_writer->Begin(take_->HeldTakeFolder(), LiveCaptureName(i));
      }
    }
  }
}

void MocapController::StopTake(std::shared_ptr<const std::string> ended_by) {
  // Each step runs whatever the one before it did, so a file that cannot be saved never
  // leaves the recorder attached or the take open.
  //
  // A take whose folder was removed while it recorded (its project deleted) is lost: nothing
  // of it is saved, since every save would make the folders again, the project's among them,
  // around a record that claims files which went with the folder. One only moved is saved where
  // its folder is now (SaveLiveAnimation). One that can no longer be reached is left unfinished
  // where its files are: nothing more of it is saved, and nothing at its old path.
  const bool lost = take_ && !take_->CheckFolder() && take_->Lost();
  std::string animation_failure;
  for (std::size_t i = 0; i < slots_.size(); ++i) SaveLiveAnimation(i, animation_failure);
  const std::size_t images_not_saved = input_ ? input_->StopRecording() : 0;
  std::shared_ptr<const std::string> shown = std::move(ended_by);
  if (lost) {
    // Said as a take that failed to write is, whatever ended it; the writer has logged it.
    take_->Close();
    shown = std::make_shared<const std::string>(take_->LostMessage());
  } else if (take_) {
    // The take's last writes can fail too (a disk that filled up since): Stop must not look
    // like a success then. A take whose last take.json failed is left unfinished (listed as
    // interrupted, out of Capture's inputs): the user learns that, and why, in place of the
    // failure that ended it. The writer has logged the failed writes.
    take_->Close();
    if (!take_->UnfinishedReason().empty()) {
      auto message =
          std::make_shared<const std::string>("take " + take_->Folder().filename().string() +
                                              " is left unfinished: " + take_->UnfinishedReason());
      LogLine(kLogWarning) << "[MocapController] " << *message;
      shown = std::move(message);
    } else if (!shown && !take_->CloseError().empty()) {
      shown = std::make_shared<const std::string>(take_->CloseError());
    } else if (!shown && !take_->MovedMessage().empty()) {
      // The take is whole, but not where the user would look for it: they learn where it went,
      // and whether camera images of it are missing.
      std::string moved = take_->MovedMessage();
      if (images_not_saved > 0) {
        moved +=
            "; " + std::to_string(images_not_saved) + " of its camera images could not be saved";
      }
      shown = std::make_shared<const std::string>(std::move(moved));
    }
  }
  // A live animation that could not be saved is told whatever else is: the take keeps none,
  // though REC asked for it.
  if (!animation_failure.empty()) {
    shown = std::make_shared<const std::string>(
        shown ? *shown + "; " + kLiveAnimationNotSaved
              : std::string("cannot save live animation: ") + animation_failure);
  }
  if (shown) PublishRecordingError(std::move(shown));
  take_.reset();
  take_first_ts_ms_.reset();
}

void MocapController::SaveLiveAnimation(std::size_t index, std::string& failure) {
  ActorSlot& slot = slots_[index];
  if (!slot.fbx_writer || !slot.fbx_writer->IsBegun()) return;
  if (take_) {
    if (!take_->CheckFolder()) {
      // Lost with its folder, or its folder out of reach: a save would land nowhere, or make
      // the folders again around it. A take left unfinished says that its animation is not
      // among its files.
      slot.fbx_writer->Discard();
      if (take_->Unreachable() && failure.empty()) failure = take_->UnfinishedReason();
      return;
    }
    // Where the take's folder is now, should it have been moved since the animation began.
    slot.fbx_writer->MoveFolder(take_->Folder().string());
  }
  try {
    slot.fbx_writer->Save();
    // Named in the take's record only now: a file that could not be saved is not claimed.
    if (take_) take_->AnimationSaved(index);
  } catch (const std::exception& error) {
    LogLine(kLogWarning) << "[MocapController] cannot save live animation: " << error.what();
    if (failure.empty()) failure = error.what();
  }
}

void MocapController::EndUnwritableTake() {
  // REC must not go on counting frames that are not saved (a full disk): the take closes as Stop
  // would close it, keeping what reached the disk, and the request ends so that no next take
  // opens on the same disk. The failure that ended it stays shown, not a later one of closing,
  // unless closing left the take unfinished: that is what the user must learn then.
  std::shared_ptr<const std::string> reason = keypoints_failure_reported_ ? LastError() : nullptr;
  if (take_->Lost()) {
    reason = std::make_shared<const std::string>(take_->LostMessage());
  } else if (take_->Unreachable()) {
    reason =
        std::make_shared<const std::string>("take " + take_->Folder().filename().string() +
                                            " is left unfinished: " + take_->UnfinishedReason());
  } else if (!reason) {
    reason = std::make_shared<const std::string>(
        take_->WriteError().empty() ? take_->KeypointsFailure() : take_->WriteError());
  }
  LogLine(kLogWarning) << "[MocapController] recording ended: " << *reason;
  requested_ = false;
  StopTake(std::move(reason));
}

void MocapController::FeedTake(const FrameSet& frame_set,
                               const FrameContext& frame,
                               std::string_view phase) {
  for (std::size_t j = 0; j < slots_.size(); ++j) {
    take_->RecordHandPose(j, pipeline_->LaneHandPose(j));
  }
  take_->WriteKeypoints2D(frame_set, frame, phase);
  if (!take_first_ts_ms_) take_first_ts_ms_ = frame.ts_ms;
  if (take_->KeypointsFailed() && !keypoints_failure_reported_) {
    // The cache writer has logged it; the user must learn that the take lost its keypoints.
    keypoints_failure_reported_ = true;
    PublishRecordingError(std::make_shared<const std::string>(take_->KeypointsFailure()));
  }
  for (std::size_t j = 0; j < slots_.size(); ++j) {
    const std::optional<RetargetingData>& retargeting = pipeline_->LaneRetargeting(j);
    if (!take_->IsActorComplete(j) && retargeting) take_->CompleteActor(j, *retargeting);
  }
}

void MocapController::PublishRecordingError(std::shared_ptr<const std::string> message) {
  recording_error_ = message;
  PublishLastError(std::move(message));
}

void MocapController::PublishRecordingState() {
  auto state = std::make_shared<RecordingState>();
  state->requested = requested_;
  state->recording = take_ != nullptr;
  state->waiting = requested_ && state_.load() == kMocap && !take_;
  if (take_) {
    state->take_name = take_->Folder().filename().string();
    state->duration_s = take_->ElapsedSeconds();
  }
  state->keep_keypoints = keep_keypoints_;
  state->keep_images = keep_images_;
  state->keep_animation = keep_animation_;
  state->made_take = made_take_;
  recording_state_.store(std::move(state));
}

}  // namespace quorvel
