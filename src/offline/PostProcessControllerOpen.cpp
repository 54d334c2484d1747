// The open step of the post-process controller: closing, starting an open whose reads run aside
// (ResultOpening), and showing what it made ready: an FBX file, or one actor's processed result
// of a take with the take's further actors and live results.
#include "offline/PostProcessController.h"
#include "offline/ResultOpening.h"
#include "project/ProjectController.h"
#include "project/RigSearch.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorvel {

void PostProcessController::Open() {
  const Asked asked = std::exchange(asked_, Asked::kNothing);
  std::erase_if(given_up_, [](const auto& entry) { return entry.second->Done(); });
  if (asked == Asked::kNothing) {
    if (waits_for_ != nullptr && waits_for_->Done()) {
      waits_for_.reset();
      StartOpening();
      return;
    }
    // While nothing is shown, nothing plays meanwhile: the tick may wait for the open as the
    // first one did (a folder that does not answer has already used up that wait).
    TakeOpening(/*wait=*/player_ == nullptr);
    return;
  }
  // Whatever is asked now replaces an open under way: what it makes is dropped when it comes.
  GiveUpOpening();
  if (asked == Asked::kClose) {
    player_.reset();
    open_request_.reset();
    models_.clear();
    linked_views_.clear();
    PublishEmptyViews();
    run_state_.store(PostProcessRunState::kIdle);
    return;
  }
  StartOpening();
}

void PostProcessController::GiveUpOpening() {
  waits_for_.reset();
  if (opening_ == nullptr) return;
  // One still held by its folder is remembered until it ends: a new choice of that folder waits
  // for it rather than leaving one more open held there.
  if (!opening_->Done()) given_up_[opening_folder_] = opening_;
  opening_.reset();
}

std::string PostProcessController::PendingFolder() const {
  return open_kind_ == OpenKind::kFile ? pending_file_ : pending_.results_dir;
}

void PostProcessController::StartOpening() {
  const auto held = given_up_.find(PendingFolder());
  if (held != given_up_.end()) {
    waits_for_ = held->second;
    return;
  }
  const bool file = open_kind_ == OpenKind::kFile;
  // An open that starts anew (its results rewritten meanwhile) opens with the switch made while
  // it read.
  if (!file && held_compare_) pending_.compare_with_live = *std::exchange(held_compare_, {});
  opening_ = ResultOpening::Start(
      pending_,
      file ? std::optional<std::string>(pending_file_) : std::nullopt,
      RigsOf(*project_),
      rig_cache_,
      file ? FileLanes::FolderWork() : project_->WorkOnTake(pending_.results_dir));
  opening_folder_ = PendingFolder();
  TakeOpening(/*wait=*/true);
}

void PostProcessController::TakeOpening(bool wait) {
  if (opening_ == nullptr) return;
  if (wait ? !opening_->WaitWithin(open_wait_) : !opening_->Done()) return;
  const std::shared_ptr<ResultOpening> opening = std::exchange(opening_, nullptr);
  // What it failed with passes to the tick's guard, as an open's failure always did.
  PreparedOpen prepared = opening->Take();
  for (auto& [file, entry] : prepared.rigs) {
    if (entry.rig == nullptr) {
      rig_cache_.erase(file);
    } else {
      rig_cache_[file] = std::move(entry);
    }
  }
  FinishOpen(std::move(prepared), open_kind_ == OpenKind::kTakeResult);
}

void PostProcessController::FinishOpen(PreparedOpen prepared, bool take_result) {
  // A Compare-with-live switch made while this open read its files.
  const std::optional<bool> held_compare = std::exchange(held_compare_, std::nullopt);
  if (take_result && !prepared.message.empty()) {
    message_ = std::move(prepared.message);
    open_request_.reset();
    player_.reset();
    models_.clear();
    linked_views_.clear();
    run_state_.store(PostProcessRunState::kIdle);
    return;
  }
  message_.clear();
  ClearLastError();
  if (take_result) {
    open_request_ = pending_;
    open_request_->start_paused = false;
  } else {
    open_request_.reset();
  }

  player_ = std::make_unique<AnimationPlayer>(
      std::move(prepared.primary), std::move(prepared.second), pacing_);
  linked_views_.clear();
  for (PreparedOpen::Actor& actor : prepared.others) {
    if (player_->LinkSource(std::move(actor.source), std::move(actor.live))) {
      linked_views_.push_back(std::move(actor.view));
    }
  }
  if (pending_.start_paused) {
    player_->paused = true;
    pending_.start_paused = false;
  }

  const auto* primary_take = dynamic_cast<const TakeAnimationSource*>(&player_->primary());
  if (open_request_ && primary_take != nullptr) {
    auto edits = std::make_shared<OpenedEdits>();
    edits->generation = ++edits_generation_;
    edits->read_at = prepared.read_at;
    edits->key = open_request_->results_dir;
    edits->live_file = open_request_->live_file;
    edits->edits = primary_take->edits();
    edits->times = FrameTimes(primary_take->performance());
    edits->label = linked_views_.empty() ? std::string() : open_request_->actor_name;
    const std::vector<LinkedSource>& linked = player_->linked();
    for (std::size_t k = 0; k < std::min(linked_views_.size(), linked.size()); ++k) {
      OpenedEditsEntry& entry = edits->others.emplace_back();
      entry.key = linked_views_[k].key;
      entry.label = linked_views_[k].model->name;
      entry.edits = linked[k].source->edits();
      entry.times = FrameTimes(linked[k].source->performance());
    }
    edits_.store(std::move(edits));
  }

  if (restore_frame_) {
    player_->SetFrame(*restore_frame_);
    restore_frame_.reset();
  }

  std::shared_ptr<const ActorModel> primary_model = std::move(prepared.primary_model);
  models_.clear();
  if (player_->second() != nullptr) {
    models_.emplace(
        "beside",
        PlaybackActorModel("beside", "Live Result", primary_model->skeleton, primary_model->mesh));
  }
  models_.emplace("default", std::move(primary_model));
  run_state_.store(PostProcessRunState::kOpen);
  if (open_request_ && held_compare && *held_compare != open_request_->compare_with_live) {
    Reopen(*held_compare);
  }
}

}  // namespace quorvel
