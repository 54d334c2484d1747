// The controller thread of the post-process workspace. It opens one actor's processed result
// of a take (with the take's other actors and, on request, the animations recorded live beside
// them) or an FBX animation file, plays it back through an AnimationPlayer at the animation's
// own rate, hands the sequencer's edits to the sources, reopens the result on show by itself
// when an offline task has just rewritten it, and publishes three snapshots for the windows:
// the playback state, the views of every character on show, and the edits of the open take.
//
// The thread plays what is shown and serves the windows: it never reads a take's files itself.
// An open reads them aside (ResultOpening) while what was shown before plays on; the open is
// shown once its files answered, and the state says meanwhile that it waits for its folder.
// Another choice gives the open up.
//
// The thread runs only while the post-process mode is active: the mode starts it and stops it
// when the user leaves. What was open then is opened again, at the same frame and play state,
// when the thread starts again, unless a command posted meanwhile (a close when another project
// opened, another result chosen) says otherwise. Rigs are loaded once per file and kept until
// the file changes on disk.
//
// Thread safety: the GUI thread is the only caller of Post, Start, RequestStop and Stop, and
// reads RunState, State, Snapshot, Edits and LastError (atomic loads; each snapshot is replaced
// whole). Everything else (the hooks OnStart, Tick, OnStop and Recover, the commands, the
// player, the rig cache) belongs to the controller thread; tests may drive the hooks on their
// own thread while the controller thread is not running.
#pragma once

#include "core/ActiveObject.h"
#include "offline/AnimationPlayer.h"
#include "offline/OpenedEdits.h"
#include "offline/PostProcessCommand.h"
#include "offline/PostProcessState.h"
#include "offline/ResultOpening.h"
#include "offline/TaskQueueState.h"
#include "pipeline/records/ActorRenderView.h"
#include "pipeline/records/FrameSnapshot.h"
#include "pipeline/solve/ActorModel.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

class ProjectController;
class TaskQueue;

enum class PostProcessRunState : std::int32_t {
  kInactive = 1,  // the thread is not running
  kIdle = 2,      // running, nothing open
  kOpen = 3,      // something open and playing back
};

class alignas(64) PostProcessController
    : public ActiveObject<PostProcessController, PostProcessCommand> {
 public:
  static constexpr ControllerLoop kLoop = ControllerLoop::kGuarded;
  static constexpr const char* kThreadName = "playback";
  // How long a tick sleeps while nothing is open.
  static constexpr std::chrono::milliseconds kIdleSleep{10};
  // How long the tick that starts an open waits for its reads, counted from the last of them
  // that answered; past it, what is shown plays on and the open is said to wait for its folder
  // until it ends. Far above an open on a slow disk, short enough not to be seen as a hang.
  static constexpr std::chrono::milliseconds kOpenWait{500};

  // Publishes a closed state and empty views; the thread is not started. `project` resolves
  // rig names; the finished tasks of `tasks` tell which results were rewritten; both must
  // outlive the controller. `pacing` sets the player's clock and sleep (the steady clock and a
  // real sleep when empty), also used for the idle sleep; its stop question is the
  // controller's own.
  PostProcessController(const ProjectController& project,
                        const TaskQueue& tasks,
                        PlaybackPacing pacing = {});
  // Stops and joins the thread (so it must not run on that thread), then destroys whatever
  // commands still wait, unhandled.
  ~PostProcessController();
  PostProcessController(const PostProcessController&) = delete;
  PostProcessController& operator=(const PostProcessController&) = delete;

  // The windows show a result only while this is kOpen. Any thread.
  PostProcessRunState RunState() const { return run_state_.load(); }
  // The published snapshots. Any thread.
  std::shared_ptr<const PostProcessState> State() const { return state_.load(); }
  std::shared_ptr<const FrameSnapshot> Snapshot() const { return views_.load(); }
  // Null until a take result has been opened.
  std::shared_ptr<const OpenedEdits> Edits() const { return edits_.load(); }

  // Hooks run by the controller thread (or, for tests, by the test's thread while that thread
  // does not run).
  // Handles the commands posted while the thread was stopped; unless they open or close
  // something, makes the first tick open again what was open when it stopped (at its frame and
  // play state), or close whatever was left over.
  void OnStart();
  // Reloads a result that a finished task rewrote, opens or closes what was asked (an open reads
  // its files aside, see ResultOpening: this tick waits for it at most kOpenWait, later ticks only
  // look whether it ended while something is shown, which plays on meanwhile), handles the
  // commands, then plays one frame (waiting until it is due) and publishes it, or publishes a
  // closed state and sleeps kIdleSleep while nothing is open. The published state names an open
  // that waits for its folder.
  void Tick();
  // Remembers what is open (or about to open) for the next start, drops it and goes back to
  // kInactive; the rig cache stays.
  void OnStop();
  // After a tick failed: the error becomes the message, what is open is dropped, kIdle.
  void Recover();
  // One command, on the controller thread.
  void HandleCommand(PostProcessCommand& command);

 private:
  // Tests set made-up snapshots through it (tests/support).
  friend class PostProcessControllerTesting;

  void ReloadWhenResultsChange();
  // The open step: closes, or starts opening what the pending members describe (giving up an
  // open under way), or shows what an open under way made ready once it did.
  void Open();
  // Shows what the open under way made ready, when it did; waits for it at most `open_wait_`
  // when `wait`.
  void TakeOpening(bool wait);
  // The end of every open that read its files: a take result that cannot be shown closes with
  // its message; otherwise the new player with its linked actors, the edits for the sequencer,
  // the restored frame, the models and the run state.
  void FinishOpen(PreparedOpen prepared, bool take_result);
  // Asks the next tick to open the open take again at the same frame and play state; nothing
  // while another open is asked for or under way, which replaces the open take anyway.
  void Reopen(bool compare_with_live);
  // An open under way or asked for.
  bool Opening() const { return OpenUnderWay() || asked_ == Asked::kOpen; }
  // An open reading its files, or waiting for an earlier one of its folder to end.
  bool OpenUnderWay() const { return opening_ != nullptr || waits_for_ != nullptr; }
  // Starts opening what the pending members describe, or, while an open given up in the same
  // folder is still held there, waits for it to end first.
  void StartOpening();
  // Forgets the open under way (and any wait for an earlier one); one not ended yet is kept
  // in `given_up_`.
  void GiveUpOpening();
  // What the pending open reads: the results folder, or the FBX file.
  std::string PendingFolder() const;
  // Drops the player, the request, the models and the views, and publishes empty views.
  void DropOpened();
  void PublishEmptyViews();
  // One view per character on show, from copies of the current poses.
  std::shared_ptr<const std::vector<ActorRenderView>> BuildViews();
  // Appends a view of a live result, moved `gap_m_` along +X at the hips.
  void AddBesideView(std::vector<ActorRenderView>& views,
                     const ActorModel& model,
                     const SkeletonPose& pose,
                     std::string label) const;

  const ProjectController* project_;
  const TaskQueue* tasks_;
  PlaybackPacing pacing_;
  std::atomic<PostProcessRunState> run_state_{PostProcessRunState::kInactive};
  // What the next open step is asked to do.
  enum class Asked : std::int32_t {
    kNothing = 0,
    kClose = 1,  // drop what is open: running, nothing open
    kOpen = 2,   // open the pending file or take result
  };
  Asked asked_ = Asked::kNothing;

  // What the next open step opens: a take result as a request (its start_paused also serves
  // an FBX file), and an FBX file's path.
  PostProcessRequest pending_;
  std::string pending_file_;

  // Sideways distance of the live results, metres.
  double gap_m_ = 1.0;
  // What is opened (or is to be): an FBX file or one actor's result of a take.
  enum class OpenKind : std::int32_t { kFile = 1, kTakeResult = 2 };
  OpenKind open_kind_ = OpenKind::kFile;
  // Handed to each open as a copy; what the open looked at comes back with what it made ready.
  PlaybackRigs rig_cache_;
  // The open reading its files aside: it opens what the pending members describe.
  std::shared_ptr<ResultOpening> opening_;
  // How long the tick that starts an open waits for it: kOpenWait, longer only in tests whose
  // folders always answer and that count one tick for the open however busy the machine is.
  std::chrono::milliseconds open_wait_ = kOpenWait;
  // What `opening_` reads (PendingFolder when it started).
  std::string opening_folder_;
  // The opens given up before they ended (a folder that does not answer holds them), by what
  // they read: at most one for each, until it ends.
  std::map<std::string, std::shared_ptr<ResultOpening>> given_up_;
  // The one of them that the pending open waits for before it starts.
  std::shared_ptr<ResultOpening> waits_for_;
  // Compare with live as switched while the open under way read its files: applied once it has
  // landed; another choice drops it.
  std::optional<bool> held_compare_;
  // The take result that is open; empty while an FBX file is.
  std::optional<PostProcessRequest> open_request_;
  // What OnStop found open, for OnStart to open again: leaving the workspace and coming back
  // shows the same take (with the Sequencer's edits, which it sends again) or file.
  struct Resume {
    OpenKind kind = OpenKind::kFile;
    PostProcessRequest request;
    std::string file;
    std::optional<std::uint64_t> frame;
    bool paused = false;
  };
  std::optional<Resume> resume_;
  std::optional<std::uint64_t> last_seen_task_;
  std::optional<std::uint64_t> restore_frame_;
  // Why nothing is open.
  std::string message_;
  // "default" (the primary) and "beside" (its live result).
  std::unordered_map<std::string, std::shared_ptr<const ActorModel>> models_;
  std::vector<LinkedActorView> linked_views_;
  std::unique_ptr<AnimationPlayer> player_;

  std::atomic<std::shared_ptr<const PostProcessState>> state_;
  std::atomic<std::shared_ptr<const FrameSnapshot>> views_;
  std::atomic<std::shared_ptr<const OpenedEdits>> edits_;
  std::uint64_t edits_generation_ = 0;
};

}  // namespace quorvel
