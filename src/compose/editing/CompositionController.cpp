/*
 * Runs the composition's loop. A tick drains the queued commands, takes finished reads, answers
 * the renders that waited for them, moves the playhead, resolves when due and evaluates once if
 * dirty_ is set, so several edits drained together cost one evaluation. Resolving has two passes:
 * Resolve fills resolved_ at once from what is already known and posts a read, and TakeRead later
 * works in what the read brought. The serials reads_posted_ and reads_done_ tie render requests to
 * those reads. The working members have no lock; other threads see only the three atomic
 * snapshots.
 */
#include "compose/editing/CompositionController.h"

#include "compose/document/CompositionValidation.h"
#include "compose/evaluation/EvaluateComposition.h"
#include "compose/evaluation/ResolveComposition.h"
#include "compose/evaluation/ResolveLookups.h"
#include "project/ProjectController.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>

namespace quorvel {
namespace {

std::array<float, 3> Floats(const Eigen::Vector3d& v) {
  return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

}  // namespace

// One overload per command alternative.
struct CompositionController::CommandHandler {
  CompositionController& c;

  void operator()(CompositionSetDocumentCommand& command) {
    // Compared before the move below replaces document_. An edit of the open document keeps its id
    // and so its playhead; any other document starts at its range_start.
    const bool same = c.document_ && command.document && c.document_->id == command.document->id;
    c.document_ = std::move(command.document);
    // Transition runs are kept per document: another version keeps none of them valid.
    c.cache_.Clear();
    if (c.document_) {
      c.check_ = ValidateComposition(*c.document_);
      if (!same) c.time_ = c.document_->range_start;
      // An edit may have shortened the range, leaving the kept playhead outside it.
      c.ClampTime();
      c.Resolve();
    } else {
      // time_ may stay as it is: with no document open, the next one never counts as the same and
      // sets the playhead itself.
      c.playing_ = false;
      c.resolved_ = ResolvedComposition();
      // No document: a waiting render is answered (with nothing) now.
      c.AnswerWaitingRenders();
    }
  }
  void operator()(CompositionPlayCommand& command) {
    if (!command.play) {
      c.playing_ = false;
      return;
    }
    c.playing_ = c.document_ != nullptr;
    // A run that ended without looping leaves the playhead on range_end, where the next tick would
    // stop it again, so playing from there starts over.
    if (c.document_ && c.time_ >= c.document_->range_end) c.time_ = c.document_->range_start;
  }
  void operator()(CompositionSeekCommand& command) {
    // A NaN would pass the clamp and put every key set at the playhead at NaN, which the
    // composition file cannot hold.
    if (!std::isfinite(command.time)) return;
    if (c.document_) {
      c.time_ = command.time;
      c.ClampTime();
    } else {
      c.time_ = 0.0;
    }
  }
  void operator()(CompositionSetLoopCommand& command) { c.loop_ = command.loop; }
  void operator()(CompositionRenderFramesCommand& command) { c.AskRender(std::move(command)); }
};

CompositionController::CompositionController(ProjectController* project, Pacing pacing)
    : project_(project), pacing_(std::move(pacing)) {
  // The atomics start out null; filling them here lets readers dereference a snapshot before the
  // first tick.
  frame_.store(MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr));
  state_.store(std::make_shared<const CompositionState>());
  frames_.store(std::make_shared<const CompositionRenderFrames>());
}

CompositionController::~CompositionController() {
  // The thread runs this object's hooks: it must end before any member goes.
  try {
    Stop();
  } catch (...) {
    // Only a destruction on the controller thread itself gets here; nothing to report to.
  }
}

std::int64_t CompositionController::Now() const {
  if (pacing_.now_ns) return pacing_.now_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CompositionController::Sleep() {
  if (pacing_.sleep) {
    // A supplied sleep gets the whole pause in one call, without slices or a check for a stop
    // request.
    pacing_.sleep(kTickPause);
    return;
  }
  // In slices, so that a stop request is seen within one.
  const auto end = std::chrono::steady_clock::now() + kTickPause;
  for (auto now = std::chrono::steady_clock::now(); now < end && !StopRequested();
       now = std::chrono::steady_clock::now()) {
    // The smaller of slice and remainder is slept, so the last slice does not run past the end of
    // the pause.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kSleepSlice, end - now));
  }
}

void CompositionController::OnStart() {
  // Without this, the time the thread was not running would count as elapsed and push a playing
  // composition forward on the first tick.
  last_tick_ns_ = Now();
  dirty_ = true;
  reads_.RunHere(false);
}

void CompositionController::OnStop() {
  playing_ = false;
  // A test may tick the stopped controller by hand: its reads run on its thread again.
  reads_.RunHere(true);
  // No evaluation follows a stop, so the last published state is copied with only its playing flag
  // changed; published snapshots are constant and cannot be edited in place.
  auto state = std::make_shared<CompositionState>(*state_.load());
  state->playing = false;
  state_.store(std::move(state));
}

void CompositionController::Tick() {
  DrainCommands();
  // Must come before the waiting renders are looked at: taking a result is what raises
  // reads_done_.
  reads_.TakeDone();
  AnswerWaitingRenders();
  const std::int64_t now = Now();
  const std::int64_t elapsed = now - last_tick_ns_;
  // Updated while paused too, so that playback starts with one tick's time and not with the length
  // of the pause.
  last_tick_ns_ = now;
  if (playing_ && document_) {
    time_ += static_cast<double>(elapsed) / 1e9;
    const double start = document_->range_start;
    const double end = document_->range_end;
    if (time_ >= end) {
      if (loop_ && start < end) {
        // Wrapping keeps the overshoot: with a range of 2 to 10, a playhead at 10.5 becomes
        // fmod(8.5, 8) + 2 = 2.5. The check for start < end keeps a range of no length from
        // dividing by zero and giving NaN.
        time_ = std::fmod(time_ - start, end - start) + start;
      } else {
        time_ = end;
        playing_ = false;
      }
    }
    dirty_ = true;
  }
  if (document_) {
    if (now - last_resolve_ns_ > kResolveInterval_ns) {
      Resolve();
    } else if (project_ != nullptr && project_->characters() != characters_seen_) {
      // The lists are compared by pointer, so a newly published character list is picked up on the
      // next tick. Changes to animations, takes or props alone wait for the interval.
      Resolve();
    }
  }
  if (dirty_) Evaluate();
  Sleep();
}

void CompositionController::HandleCommand(CompositionCommand& command) {
  // Checked first because std::visit would throw its own, less telling exception for such a
  // variant.
  if (command.valueless_by_exception()) {
    throw std::runtime_error("composition command without a value");
  }
  const bool render = std::holds_alternative<CompositionRenderFramesCommand>(command);
  std::visit(CommandHandler{*this}, command);
  // A render request leaves the playhead and the open document alone, so it needs no new state or
  // frame.
  if (!render) dirty_ = true;
}

void CompositionController::ClampTime() {
  if (!document_) return;
  if (time_ > document_->range_end) {
    time_ = document_->range_end;
  } else if (time_ < document_->range_start) {
    time_ = document_->range_start;
  }
}

ResolveLookups CompositionController::Lookups(std::filesystem::path& folder) const {
  // No project: nothing the document names can be found.
  if (project_ == nullptr) {
    folder.clear();
    return MakeResolveLookups({}, {}, {});
  }
  folder = project_->ProjectPath();
  return MakeResolveLookups(
      ResolveListings{
          project_->characters(), project_->animations(), project_->takes(), project_->props()},
      folder.empty() ? std::filesystem::path() : folder / "takes",
      folder);
}

// Needs an open document, which each caller checks first.
void CompositionController::Resolve() {
  last_resolve_ns_ = Now();
  // Noted before Lookups fetches the listings: if the list is replaced in between, the next tick
  // sees a different pointer and resolves again.
  characters_seen_ = project_ != nullptr ? project_->characters() : nullptr;
  std::filesystem::path folder;
  const ResolveLookups lookups = Lookups(folder);
  // This pass reads no files; it carries over what the previous resolved_ holds, so the
  // composition can be evaluated before the read returns.
  resolved_ = ResolveComposition(*document_, lookups, &resolved_, nullptr, ResolveReads::kNone);
  dirty_ = true;
  if (folder.empty()) {
    // Nothing to read: no render waits for a read of a project no longer open.
    reads_done_ = reads_posted_;
    return;
  }
  // The files are read aside, from what this pass kept (reused while their stamps hold).
  const std::uint64_t serial = ++reads_posted_;
  // The read gets its own copies and touches no member, since it may run on another thread. The
  // second function uses this object, but runs on this thread from TakeDone, or inside this very
  // call while reads run here. The serial is therefore raised before posting.
  reads_.Post(
      folder.string(),
      [document = document_,
       lookups,
       previous = std::make_shared<const ResolvedComposition>(resolved_)] {
        return ResolveComposition(*document, lookups, previous.get());
      },
      [this, serial, folder](std::shared_ptr<const ResolvedComposition> read) {
        TakeRead(serial, folder, std::move(read));
      });
}

void CompositionController::TakeRead(std::uint64_t serial,
                                     const std::filesystem::path& folder,
                                     std::shared_ptr<const ResolvedComposition> read) {
  // Counted even if the read failed or is dropped below, or the renders waiting for it would never
  // be answered. Reads of different folders may finish out of order: 5 followed by 4 leaves 5.
  reads_done_ = std::max(reads_done_, serial);
  if (!read || !document_) return;
  std::filesystem::path open;
  const ResolveLookups lookups = Lookups(open);
  // A read of a project no longer open brings nothing.
  if (open != folder) return;
  // The read was of the document as it was then: the open one takes what it brought.
  resolved_ = ResolveComposition(*document_, lookups, read.get(), nullptr, ResolveReads::kNone);
  dirty_ = true;
}

void CompositionController::Evaluate() {
  dirty_ = false;
  auto state = std::make_shared<CompositionState>();
  state->time = time_;
  state->playing = playing_;
  state->loop = loop_;
  if (!document_) {
    state_.store(std::move(state));
    frame_.store(MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr));
    return;
  }
  auto pose = std::make_shared<const ScenePose>(
      EvaluateComposition(*document_, check_, resolved_, time_, &cache_));
  // Built while pose is still held here; it is moved into the state below.
  CompositionRenderViews views = BuildRenderViews(*document_, *pose);
  state->document = document_;
  state->pose = std::move(pose);
  state->problems = check_.problems;
  for (const auto& [id, entity] : resolved_.entities) {
    if (!entity.note.empty() || !entity.clip_notes.empty()) {
      state->notes[id] = EntityNotes{entity.note, entity.clip_notes};
    }
    for (const auto& [clip_id, span] : entity.clip_spans) state->clip_spans[id][clip_id] = span;
  }
  state_.store(std::move(state));
  frame_.store(MakeFrameSnapshot(nullptr,
                                 std::move(views.actors),
                                 nullptr,
                                 std::move(views.lights),
                                 std::move(views.backdrop)));
}

void CompositionController::AskRender(CompositionRenderFramesCommand request) {
  if (document_ && reads_done_ < reads_posted_) {
    // The request waits for the newest serial posted so far. If that is 7, a result of 7 or higher
    // releases it, so a read replaced in its lane by a later one does not hold it forever.
    waiting_renders_.emplace_back(reads_posted_, std::move(request));
    return;
  }
  AnswerRenderRequest(request);
}

void CompositionController::AnswerWaitingRenders() {
  // Serials only grow, so the queue is in order and looking at the front is enough.
  while (!waiting_renders_.empty() &&
         (!document_ || reads_done_ >= waiting_renders_.front().first)) {
    AnswerRenderRequest(waiting_renders_.front().second);
    waiting_renders_.erase(waiting_renders_.begin());
  }
}

void CompositionController::AnswerRenderRequest(const CompositionRenderFramesCommand& request) {
  auto answer = std::make_shared<CompositionRenderFrames>();
  answer->request_id = request.request_id;
  // The requested document is evaluated with what the open one has resolved. With either missing,
  // the answer still goes out under its request id, without frames.
  if (request.document && document_) {
    const CompositionCheck check = ValidateComposition(*request.document);
    for (const double t : request.times) {
      auto pose = std::make_shared<const ScenePose>(
          EvaluateComposition(*request.document, check, resolved_, t, &cache_));
      CompositionRenderViews views = BuildRenderViews(*request.document, *pose);
      answer->frames.push_back(CompositionRenderFrame{t,
                                                      std::move(pose),
                                                      std::move(views.actors),
                                                      std::move(views.lights),
                                                      std::move(views.backdrop)});
    }
  }
  frames_.store(std::move(answer));
}

CompositionRenderViews CompositionController::BuildRenderViews(const CompositionDocument& document,
                                                               const ScenePose& pose) {
  auto actors = std::make_shared<std::vector<ActorRenderView>>();
  auto lights = std::make_shared<std::vector<LightRenderView>>();
  for (const EntityPose& record : pose.entities) {
    const Entity* entity = document.FindEntity(record.id);
    if (entity == nullptr || !record.visible) continue;
    if (record.light && !entity->character && !entity->camera) {
      LightRenderView light;
      light.directional = record.light->kind == LightKind::kSun;
      // The light points along the second column of the world matrix, its Y axis. Normalizing
      // removes the entity's scale, so (0, 2, 0) becomes (0, 1, 0); a zero column stays zero.
      Eigen::Vector3d direction = record.world.block<3, 1>(0, 1);
      if (direction.squaredNorm() > 0.0) direction.normalize();
      light.direction = Floats(direction);
      light.position = Floats(record.world.block<3, 1>(0, 3));
      light.colour = Floats(record.light->color);
      light.intensity = static_cast<float>(record.light->intensity);
      light.range = static_cast<float>(record.light->range);
      lights->push_back(light);
    }
    if (record.pose && record.skeleton) {
      ActorRenderView view;
      view.id = "compose:" + entity->id;
      view.skeleton = record.skeleton;
      view.mesh = record.mesh;
      view.pose = *record.pose;
      if (entity->prop) {
        view.colour = Floats(entity->prop->color);
        view.has_colour = true;
        view.rigid = true;
        // The renderer applies the matrix in the first joint's frame: G^T W carries the
        // entity's scale and any turn of its world matrix that the rigid pose lacks.
        const Eigen::Matrix3d g = view.pose.GlobalMatrix(0).block<3, 3>(0, 0);
        const Eigen::Matrix3d w = record.world.block<3, 3>(0, 0);
        // G is a rotation, so its transpose undoes it: if W is G times a scale of 2, the result is
        // the scale alone.
        view.mesh_transform = (g.transpose() * w).cast<float>();
      } else {
        view.label = entity->name;
        if (entity->character && entity->character->color) {
          view.colour = Floats(*entity->character->color);
          view.has_colour = true;
        }
      }
      actors->push_back(std::move(view));
    }
  }
  auto backdrop = std::make_shared<BackdropRenderView>();
  backdrop->sky = Floats(document.backdrop.sky);
  backdrop->horizon = Floats(document.backdrop.horizon);
  backdrop->floor_light = Floats(document.backdrop.floor);
  backdrop->floor_dark =
      Floats(document.backdrop.checker ? Eigen::Vector3d(document.backdrop.floor * 0.85)
                                       : document.backdrop.floor);
  return CompositionRenderViews{std::move(actors), std::move(lights), std::move(backdrop)};
}

}  // namespace quorvel
