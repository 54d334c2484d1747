// The owner of the open composition and its playhead, on a thread of its own that runs while
// the composition workspace is shown. It plays the composition on its own clock, keeps what the
// composition names resolved (again once a second and whenever the project's character list
// changes), evaluates it at the playhead whenever something changed, and publishes the result
// twice: as a CompositionState for the windows and the compose session, and as a FrameSnapshot
// of render views for the scene drawing. On request it evaluates batches of times for the video
// renderer and publishes them as CompositionRenderFrames.
//
// Its thread makes no file call into a project folder: it resolves from the project's published
// listings with what the last read brought, and the reads of the files run aside
// (CompositionReads), their results taken only while their project is open. A render request
// is answered once the reads posted before it brought their results, so that no frame is
// rendered without what the composition names.
//
// Thread safety: Start, RequestStop, IsStopped, Stop and Post are called on the GUI thread; the
// controller thread runs OnStart, Tick, OnStop and HandleCommand (a test may call Tick on its
// own thread while no controller thread runs). State, Frame, RenderFrames and LastError may be
// called from any thread: each snapshot is replaced whole by an atomic store.
#pragma once

#include "compose/document/CompositionValidation.h"
#include "compose/editing/CompositionCommand.h"
#include "compose/editing/CompositionReads.h"
#include "compose/editing/CompositionState.h"
#include "compose/evaluation/EvaluationCache.h"
#include "compose/evaluation/ResolvedComposition.h"
#include "core/ActiveObject.h"
#include "pipeline/records/FrameSnapshot.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel {

class ProjectController;
struct ProjectCharacters;

class alignas(64) CompositionController
    : public ActiveObject<CompositionController, CompositionCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kReporting;
  static constexpr const char* kThreadName = "composition";
  // How long a tick waits after its work.
  static constexpr std::chrono::milliseconds kTickPause{15};
  // The wait is slept in slices of this, so that a stop request ends it early.
  static constexpr std::chrono::milliseconds kSleepSlice{5};
  // Resolving runs again at least this often while a document is open.
  static constexpr std::int64_t kResolveInterval_ns = 999'999'999;

  // The clock and the sleep a tick paces with. A member left empty takes the default: the
  // steady clock in nanoseconds, std::this_thread::sleep_for.
  struct Pacing {
    std::function<std::int64_t()> now_ns;
    std::function<void(std::chrono::nanoseconds)> sleep;
  };

  // Publishes an empty FrameSnapshot, a default state and an empty render answer. `project` is
  // not owned and must outlive the controller; it may be null while no document is opened (no
  // project data is read then). The thread is not started.
  explicit CompositionController(ProjectController* project, Pacing pacing = {});
  // Stops and joins the controller thread when it runs.
  ~CompositionController();
  CompositionController(const CompositionController&) = delete;
  CompositionController& operator=(const CompositionController&) = delete;

  // The latest published state, scene and render answer; never null. Any thread.
  std::shared_ptr<const CompositionState> State() const { return state_.load(); }
  std::shared_ptr<const FrameSnapshot> Frame() const { return frame_.load(); }
  std::shared_ptr<const CompositionRenderFrames> RenderFrames() const { return frames_.load(); }

  // Controller thread: the hooks of the reporting loop. OnStart restarts the elapsed time and
  // marks the state out of date; OnStop stops playback and publishes that.
  void OnStart();
  void OnStop();
  // Handles the waiting commands, advances the playhead, resolves when due, evaluates when
  // something changed, then waits kTickPause.
  void Tick();
  void HandleCommand(CompositionCommand& command);

  // The render views of an evaluated pose of `document`: lights, actors (characters and props)
  // and the backdrop. Any thread; a pure function of its arguments.
  static CompositionRenderViews BuildRenderViews(const CompositionDocument& document,
                                                 const ScenePose& pose);

 private:
  // Tests set made-up snapshots through it (tests/support).
  friend class CompositionControllerTesting;
  struct CommandHandler;

  std::int64_t Now() const;
  void Sleep();
  // The playhead clamped into the open document's range.
  void ClampTime();
  // The look-ups over the project's published listings now; `folder` gets the open project's
  // folder (empty with none).
  ResolveLookups Lookups(std::filesystem::path& folder) const;
  void Resolve();
  // On this thread: a read's result, resolved into the open document while its project is open.
  void TakeRead(std::uint64_t serial,
                const std::filesystem::path& folder,
                std::shared_ptr<const ResolvedComposition> read);
  void Evaluate();
  // Answers the request now, or once the reads posted before it are in.
  void AskRender(CompositionRenderFramesCommand request);
  void AnswerWaitingRenders();
  void AnswerRenderRequest(const CompositionRenderFramesCommand& request);

  ProjectController* project_;
  Pacing pacing_;
  std::shared_ptr<const CompositionDocument> document_;
  CompositionCheck check_;
  ResolvedComposition resolved_;
  // The transition runs of the open document's evaluations, this thread's only.
  EvaluationCache cache_;
  std::shared_ptr<const ProjectCharacters> characters_seen_;
  std::int64_t last_resolve_ns_ = 0;
  std::int64_t last_tick_ns_ = 0;
  double time_ = 0.0;
  bool playing_ = false;
  bool loop_ = true;
  bool dirty_ = true;

  // The reads aside, their serials (the last posted, the newest whose result came back), and the
  // render requests that wait for the reads posted before them, with the serial each waits for.
  CompositionReads reads_;
  std::uint64_t reads_posted_ = 0;
  std::uint64_t reads_done_ = 0;
  std::vector<std::pair<std::uint64_t, CompositionRenderFramesCommand>> waiting_renders_;

  std::atomic<std::shared_ptr<const FrameSnapshot>> frame_;
  std::atomic<std::shared_ptr<const CompositionState>> state_;
  std::atomic<std::shared_ptr<const CompositionRenderFrames>> frames_;
};

}  // namespace quorvel
