#include "offline/PostProcessController.h"

#include "core/Log.h"
#include "offline/TakeTask.h"
#include "offline/TaskQueue.h"
#include "project/CaptureActors.h"
#include "project/ProjectController.h"
#include "takes/TakeNames.h"

#include <algorithm>
#include <iomanip>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// " · " (U+00B7 MIDDLE DOT between spaces) between a name and "Offline" or "Live".
constexpr const char* kLabelSeparator = " \xC2\xB7 ";

// The suffix alone after an empty base, else base, separator, suffix.
std::string JoinLabel(const std::string& base, const char* suffix) {
  return base.empty() ? std::string(suffix) : base + kLabelSeparator + suffix;
}

// A copy of `pose` as a pose of `skeleton`, joint by joint by name (joints the pose's skeleton
// lacks stay at rest). A pose holds a plain pointer to its skeleton, and a source's skeleton
// (an FBX scene's) dies with the player, while the GUI may still draw the last views: a view's
// pose must point at the skeleton the view itself keeps alive.
SkeletonPose PoseOn(const SkeletonPose& pose, const Skeleton& skeleton) {
  if (&pose.skeleton() == &skeleton) return pose;
  SkeletonPose rebound(skeleton);
  const Skeleton& from = pose.skeleton();
  const bool same_order = from.JointCount() == skeleton.JointCount();
  for (std::size_t j = 0; j < skeleton.JointCount(); ++j) {
    const std::string& name = skeleton.JointAt(j).name;
    std::int32_t k = -1;
    if (same_order && from.JointAt(j).name == name) {
      k = static_cast<std::int32_t>(j);
    } else if (from.HasJoint(name)) {
      k = from.JointIndex(name);
    }
    if (k >= 0 && static_cast<std::size_t>(k) < pose.JointCount()) {
      rebound.SetLocal(
          static_cast<std::int32_t>(j), pose.LocalRotation(k), pose.LocalTranslation(k));
    }
  }
  return rebound;
}

// Whether a finished task rewrote the results of `folder` for `character`.
bool TaskConcernsResults(const TaskEntry& entry,
                         const std::string& folder,
                         const std::string& character) {
  const fs::path task_folder = entry.task.clip.empty()
                                   ? ActorResultsPath(entry.task.take, entry.task.options.actor)
                                   : entry.task.take;
  return task_folder == fs::path(folder) && entry.task.character == character;
}

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

PostProcessController::PostProcessController(const ProjectController& project,
                                             const TaskQueue& tasks,
                                             PlaybackPacing pacing)
    : project_(&project), tasks_(&tasks), pacing_(std::move(pacing)) {
  pacing_.stop_requested = [this] { return StopRequested(); };
  if (!pacing_.sleep) {
    pacing_.sleep = [](std::chrono::nanoseconds duration) {
      std::this_thread::sleep_for(duration);
    };
  }
  state_.store(std::make_shared<const PostProcessState>());
  PublishEmptyViews();
}

PostProcessController::~PostProcessController() {
  try {
    Stop();
  } catch (...) {
    // Only a destruction on the controller thread itself gets here; nothing to report to.
  }
}

void PostProcessController::OnStart() {
  // What was posted while the thread was stopped comes first: a close (another project opened)
  // or another result to open replaces what was open.
  asked_ = Asked::kNothing;
  DrainCommands();
  std::optional<Resume> resume = std::exchange(resume_, std::nullopt);
  if (asked_ != Asked::kNothing) return;
  asked_ = Asked::kClose;
  if (!resume) return;
  open_kind_ = resume->kind;
  pending_ = std::move(resume->request);
  pending_file_ = std::move(resume->file);
  pending_.start_paused = resume->paused;
  restore_frame_ = resume->frame;
  asked_ = Asked::kOpen;
}

void PostProcessController::Tick() {
  ReloadWhenResultsChange();
  Open();
  DrainCommands();
  // An open under way is said, and whether it waits for its folder; what is shown plays on
  // meanwhile.
  std::string opening;
  bool open_waits = false;
  if (const ResultOpening* under_way = opening_ ? opening_.get() : waits_for_.get()) {
    opening = PendingFolder();
    open_waits = under_way->Waits(kOpenWait);
  }
  if (player_ == nullptr || models_.empty()) {
    auto closed = std::make_shared<PostProcessState>();
    closed->message = message_;
    closed->opening = opening;
    closed->open_waits = open_waits;
    state_.store(std::move(closed));
    pacing_.sleep(kIdleSleep);
    return;
  }
  auto state = std::make_shared<PostProcessState>(player_->Step());
  if (open_request_) state->character = open_request_->character;
  state->opening = std::move(opening);
  state->open_waits = open_waits;
  auto views = BuildViews();
  state_.store(std::move(state));
  views_.store(MakeFrameSnapshot(nullptr, std::move(views), nullptr, nullptr, nullptr));
}

void PostProcessController::OnStop() {
  resume_.reset();
  if (Opening()) {
    // An open was asked for and not carried out yet, or still reads its files: that is what the
    // user left. An open under way is given up; the next start opens it anew.
    resume_ = Resume{open_kind_, pending_, pending_file_, restore_frame_, pending_.start_paused};
  } else if (asked_ == Asked::kNothing && player_ != nullptr) {
    resume_ = Resume{open_request_ ? OpenKind::kTakeResult : OpenKind::kFile,
                     open_request_.value_or(PostProcessRequest{}),
                     pending_file_,
                     player_->CurrentFrame(),
                     player_->paused.load()};
  }
  restore_frame_.reset();
  GiveUpOpening();
  DropOpened();
  run_state_.store(PostProcessRunState::kInactive);
}

void PostProcessController::Recover() {
  const std::shared_ptr<const std::string> error = LastError();
  message_ = error ? *error : "unknown error";
  DropOpened();
  run_state_.store(PostProcessRunState::kIdle);
}

void PostProcessController::HandleCommand(PostProcessCommand& command) {
  std::visit(
      Overloaded{
          [this](PostProcessOpenFileCommand& open) {
            pending_file_ = std::move(open.path);
            pending_.start_paused = open.start_paused;
            held_compare_.reset();
            open_kind_ = OpenKind::kFile;
            asked_ = Asked::kOpen;
            restore_frame_.reset();
          },
          // What is shown plays on until the open step: the open that the window posts after
          // the close then replaces it only once that open has read its files.
          [this](PostProcessCloseCommand&) {
            asked_ = Asked::kClose;
            held_compare_.reset();
            restore_frame_.reset();
          },
          [this](PostProcessPauseCommand&) {
            if (player_ != nullptr) player_->paused = true;
          },
          [this](PostProcessPlayCommand&) {
            if (player_ != nullptr) player_->paused = false;
          },
          [this](PostProcessSeekCommand& seek) {
            if (player_ != nullptr) player_->SetFrame(seek.frame);
          },
          [this](PostProcessRequest& request) {
            pending_ = std::move(request);
            held_compare_.reset();
            open_kind_ = OpenKind::kTakeResult;
            asked_ = Asked::kOpen;
            restore_frame_.reset();
          },
          [this](PostProcessSetGapCommand& gap) { gap_m_ = gap.gap_m; },
          [this](PostProcessSetEditsCommand& edits) {
            if (player_ == nullptr || !open_request_ || asked_ == Asked::kClose) return;
            if (edits.key != open_request_->results_dir) {
              std::vector<LinkedSource>& linked = player_->linked();
              for (std::size_t i = 0; i < std::min(linked_views_.size(), linked.size()); ++i) {
                if (linked_views_[i].key == edits.key) {
                  linked[i].source->SetEdits(EditDocument(edits.edits));
                }
              }
            } else if (auto* take = dynamic_cast<TakeAnimationSource*>(&player_->primary())) {
              take->SetEdits(std::move(edits.edits));
            }
          },
          [this](PostProcessSetPlayRangeCommand& range) {
            if (player_ != nullptr) player_->play_range = range.range;
          },
          [this](PostProcessCompareWithLiveCommand& compare) {
            // The switch made while a take opens is that take's: an open not begun yet opens
            // with it, one under way is followed by it once it has landed.
            if (Opening()) {
              if (open_kind_ != OpenKind::kTakeResult) return;
              if (opening_ == nullptr) {
                pending_.compare_with_live = compare.compare;
              } else {
                held_compare_ = compare.compare;
              }
              return;
            }
            if (player_ == nullptr || !open_request_) return;
            if (compare.compare != open_request_->compare_with_live) Reopen(compare.compare);
          },
      },
      command);
}

void PostProcessController::Reopen(bool compare_with_live) {
  if (asked_ != Asked::kNothing || OpenUnderWay()) return;
  restore_frame_ = player_->CurrentFrame();
  pending_ = *open_request_;
  pending_.compare_with_live = compare_with_live;
  pending_.start_paused = player_->paused.load();
  open_kind_ = OpenKind::kTakeResult;
  asked_ = Asked::kOpen;
}

void PostProcessController::ReloadWhenResultsChange() {
  const std::shared_ptr<const TaskQueueState> tasks = tasks_->State();
  if (tasks == nullptr) return;
  // The take result being opened, else the one open.
  const PostProcessRequest* shown = nullptr;
  if (OpenUnderWay()) {
    if (open_kind_ == OpenKind::kTakeResult) shown = &pending_;
  } else if (open_request_) {
    shown = &*open_request_;
  }
  std::optional<std::uint64_t> newest;
  bool concerned = false;
  for (const TaskEntry& entry : tasks->entries) {
    if (entry.IsPending()) continue;
    if (!newest) newest = entry.id;
    if (last_seen_task_ && entry.id == *last_seen_task_) break;
    // The first tick only remembers where the list stands.
    if (!last_seen_task_ || entry.status != TaskEntry::Status::Done || shown == nullptr) continue;
    if (entry.task.kind != TakeTask::Kind::Process && entry.task.kind != TakeTask::Kind::Retarget) {
      continue;
    }
    concerned = concerned || TaskConcernsResults(entry, shown->results_dir, shown->character);
    for (const PostProcessRequestActor& actor : shown->other_actors) {
      concerned = concerned || TaskConcernsResults(entry, actor.results_dir, actor.character);
    }
  }
  if (newest) {
    last_seen_task_ = newest;
  } else if (!last_seen_task_) {
    last_seen_task_ = 0;
  }
  if (!concerned) return;
  if (OpenUnderWay()) {
    // The open under way may have read the results before the task rewrote them: it starts
    // anew.
    if (asked_ == Asked::kNothing) asked_ = Asked::kOpen;
  } else if (player_ != nullptr) {
    Reopen(open_request_->compare_with_live);
  }
}

void PostProcessController::DropOpened() {
  player_.reset();
  open_request_.reset();
  models_.clear();
  linked_views_.clear();
  PublishEmptyViews();
}

void PostProcessController::PublishEmptyViews() {
  views_.store(MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr));
}

std::shared_ptr<const std::vector<ActorRenderView>> PostProcessController::BuildViews() {
  auto views = std::make_shared<std::vector<ActorRenderView>>();
  const bool with_others = !linked_views_.empty() && open_request_.has_value();
  const std::string base = with_others ? open_request_->actor_name : std::string();
  AnimationSource* second = player_->second();
  const bool live_on_show = second != nullptr;

  const auto primary_model = models_.find("default");
  if (primary_model != models_.end()) {
    const ActorModel& model = *primary_model->second;
    ActorRenderView& view = views->emplace_back();
    view.id = model.id;
    view.skeleton = model.skeleton;
    view.mesh = model.mesh;
    view.pose = PoseOn(player_->primary().Pose(), *model.skeleton);
    view.label = live_on_show ? JoinLabel(base, "Offline") : base;
    if (with_others) {
      view.colour = PlaybackActorColour(open_request_->colour, 0);
      view.has_colour = true;
    }
  }

  const std::vector<LinkedSource>& linked = player_->linked();
  for (std::size_t k = 0; k < std::min(linked_views_.size(), linked.size()); ++k) {
    const LinkedActorView& entry = linked_views_[k];
    const ActorModel& model = *entry.model;
    ActorRenderView& view = views->emplace_back();
    view.id = model.id;
    view.skeleton = model.skeleton;
    view.mesh = model.mesh;
    view.pose = PoseOn(linked[k].source->Pose(), *model.skeleton);
    view.label = live_on_show ? model.name + kLabelSeparator + "Offline" : model.name;
    if (entry.colour) {
      view.colour = *entry.colour;
      view.has_colour = true;
    }
    if (linked[k].second != nullptr && entry.live_model != nullptr) {
      AddBesideView(*views,
                    *entry.live_model,
                    linked[k].second->Pose(),
                    entry.live_model->name + kLabelSeparator + "Live");
    }
  }

  const auto beside = models_.find("beside");
  if (live_on_show && beside != models_.end()) {
    AddBesideView(*views, *beside->second, second->Pose(), JoinLabel(base, "Live"));
  }
  return views;
}

void PostProcessController::AddBesideView(std::vector<ActorRenderView>& views,
                                          const ActorModel& model,
                                          const SkeletonPose& pose,
                                          std::string label) const {
  const Skeleton& skeleton = *model.skeleton;
  SkeletonPose moved = PoseOn(pose, skeleton);
  std::int32_t hips = 0;
  const auto hips_name = skeleton.StandardNames().find(0);
  if (hips_name != skeleton.StandardNames().end() && skeleton.HasJoint(hips_name->second)) {
    hips = skeleton.JointIndex(hips_name->second);
  }
  if (static_cast<std::size_t>(hips) < moved.JointCount()) {
    moved.SetLocal(hips,
                   moved.LocalRotation(hips),
                   moved.LocalTranslation(hips) + Eigen::Vector3d(gap_m_, 0.0, 0.0));
  }
  ActorRenderView& view = views.emplace_back();
  view.id = model.id;
  view.skeleton = model.skeleton;
  view.mesh = model.mesh;
  view.pose = std::move(moved);
  view.label = std::move(label);
}

}  // namespace quorvel
