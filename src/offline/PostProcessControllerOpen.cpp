// The open step of the post-process controller: closing, opening an FBX file, and opening one
// actor's processed result of a take with the take's further actors and live results.
#include "core/Log.h"
#include "offline/PostProcessController.h"
#include "offline/ReadTakeCharacterAnimation.h"
#include "offline/TakeAnimationSource.h"
#include "project/ProjectController.h"
#include "skeleton/FbxAnimationSource.h"
#include "skeleton/ImportedFbxScene.h"
#include "skeleton/RigSignature.h"

#include <chrono>
#include <iomanip>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotProcessed = "take is not processed yet";
constexpr const char* kOtherRig = "take was processed with another rig; process it again";

std::shared_ptr<const ActorModel> MakeModel(std::string id,
                                            std::string name,
                                            std::shared_ptr<const Skeleton> skeleton,
                                            std::shared_ptr<const SkinMesh> mesh) {
  auto model = std::make_shared<ActorModel>(std::move(id), std::move(name), std::move(skeleton));
  model->mesh = std::move(mesh);
  return model;
}

// A take source over one actor's animation on the rig's standard skeleton.
std::unique_ptr<TakeAnimationSource> MakeTakeSource(const std::string& results_dir,
                                                    CharacterPerformance performance,
                                                    std::shared_ptr<const Skeleton> skeleton) {
  return std::make_unique<TakeAnimationSource>(
      results_dir, std::move(performance), std::move(skeleton));
}

// The live result of an actor: null without a file, and null with a warning when the file
// cannot be imported.
std::unique_ptr<AnimationSource> OpenFbxSource(const std::string& path) {
  std::error_code error;
  if (path.empty() || !fs::exists(fs::path(path), error)) return nullptr;
  try {
    return std::make_unique<FbxAnimationSource>(std::make_unique<ImportedFbxScene>(path));
  } catch (const std::exception& e) {
    LogLine(kLogWarning) << "[PostProcessController] cannot open " << std::quoted(path) << ": "
                         << e.what();
    return nullptr;
  }
}

}  // namespace

void PostProcessController::Open() {
  const Asked asked = std::exchange(asked_, Asked::kNothing);
  if (asked == Asked::kNothing) return;
  if (asked == Asked::kClose) {
    player_.reset();
    models_.clear();
    linked_views_.clear();
    PublishEmptyViews();
    run_state_.store(PostProcessRunState::kIdle);
    return;
  }
  if (open_kind_ == OpenKind::kFile) {
    OpenFile();
  } else {
    OpenTakeResult();
  }
}

void PostProcessController::OpenFile() {
  auto scene = std::make_unique<ImportedFbxScene>(pending_file_);
  auto skeleton = std::make_shared<const Skeleton>(scene->skeleton);
  auto mesh = std::make_shared<const SkinMesh>(scene->mesh);
  auto model = MakeModel("default", "Default Actor", std::move(skeleton), std::move(mesh));
  FinishOpen(std::make_unique<FbxAnimationSource>(std::move(scene)),
             nullptr,
             std::move(model),
             {},
             /*take_result=*/false);
}

void PostProcessController::OpenTakeResult() {
  // Before the first edits file is read: a write of one that lands after this may be missing
  // from what the sources read.
  edits_read_at_ = std::chrono::steady_clock::now();
  std::optional<CharacterPerformance> performance =
      ReadTakeCharacterAnimation(fs::path(pending_.results_dir), pending_.character);
  const fs::path rig_file = project_->RigFilePath(pending_.rig);
  const LoadedRig* rig = GetRig(rig_file);
  if (rig == nullptr) throw std::runtime_error("cannot read the rig " + rig_file.string());
  std::shared_ptr<const Skeleton> skeleton = rig->SharedSkeleton();
  std::shared_ptr<const SkinMesh> mesh = rig->SharedMesh();

  if (!performance || !RigMatchesAnimation(*performance, *skeleton)) {
    message_ = performance ? kOtherRig : kNotProcessed;
    open_request_.reset();
    player_.reset();
    models_.clear();
    linked_views_.clear();
    run_state_.store(PostProcessRunState::kIdle);
    return;
  }
  auto model = MakeModel("default", "Default Actor", skeleton, mesh);
  std::unique_ptr<AnimationSource> primary =
      MakeTakeSource(pending_.results_dir, std::move(*performance), skeleton);

  std::vector<OpenedActor> others;
  for (std::size_t i = 0; i < pending_.other_actors.size(); ++i) {
    const PostProcessRequestActor& actor = pending_.other_actors[i];
    std::optional<CharacterPerformance> actor_performance =
        ReadTakeCharacterAnimation(fs::path(actor.results_dir), actor.character);
    const LoadedRig* actor_rig = GetRig(project_->RigFilePath(actor.rig));
    if (actor_rig == nullptr || !actor_performance) {
      LogLine(kLogWarning) << "[PostProcessController] cannot open " << actor.actor_name
                           << " of the take";
      continue;
    }
    std::shared_ptr<const Skeleton> actor_skeleton = actor_rig->SharedSkeleton();
    std::shared_ptr<const SkinMesh> actor_mesh = actor_rig->SharedMesh();
    if (!RigMatchesAnimation(*actor_performance, *actor_skeleton)) {
      LogLine(kLogWarning) << "[PostProcessController] " << actor.actor_name
                           << " was processed with another rig";
      continue;
    }
    const std::string number = std::to_string(i);
    OpenedActor opened;
    opened.view.model = MakeModel("other_" + number, actor.actor_name, actor_skeleton, actor_mesh);
    if (pending_.compare_with_live) {
      opened.live = OpenFbxSource(actor.live_file);
      if (opened.live != nullptr) {
        opened.view.live_model =
            MakeModel("beside_" + number, actor.actor_name, actor_skeleton, actor_mesh);
      }
    }
    opened.view.key = actor.results_dir;
    // Colour number i + 1: the primary has colour 0, and a left-out actor's colour stays unused.
    opened.view.colour = ActorColour(actor.colour, i + 1);
    opened.source =
        MakeTakeSource(actor.results_dir, std::move(*actor_performance), actor_skeleton);
    others.push_back(std::move(opened));
  }
  std::unique_ptr<AnimationSource> second =
      pending_.compare_with_live ? OpenFbxSource(pending_.live_file) : nullptr;
  FinishOpen(std::move(primary),
             std::move(second),
             std::move(model),
             std::move(others),
             /*take_result=*/true);
}

void PostProcessController::FinishOpen(std::unique_ptr<AnimationSource> primary,
                                       std::unique_ptr<AnimationSource> second,
                                       std::shared_ptr<const ActorModel> primary_model,
                                       std::vector<OpenedActor> others,
                                       bool take_result) {
  message_.clear();
  ClearLastError();
  if (take_result) {
    open_request_ = pending_;
    open_request_->start_paused = false;
  } else {
    open_request_.reset();
  }

  player_ = std::make_unique<AnimationPlayer>(std::move(primary), std::move(second), pacing_);
  linked_views_.clear();
  for (OpenedActor& actor : others) {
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
    edits->read_at = edits_read_at_;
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

  models_.clear();
  if (player_->second() != nullptr) {
    models_.emplace(
        "beside", MakeModel("beside", "Live Result", primary_model->skeleton, primary_model->mesh));
  }
  models_.emplace("default", std::move(primary_model));
  run_state_.store(PostProcessRunState::kOpen);
}

}  // namespace quorvel
