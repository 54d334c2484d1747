// The project thread's file work, run aside (AsideWork) in one lane per file or folder, so that a
// folder that stops answering holds the work of that folder only, never the project thread nor
// the work of another file. The project thread posts a job with what it writes (copies only) and
// goes on; what returns is handed back to it by TakeDone, which it calls once a tick, and it then
// publishes the outcome.
//
// Each lane is served by one aside job at a time while it has work, so that no two jobs of one
// file ever run at once: the jobs of a file run in the order they were posted, and a job posted
// while an older one of the same file still waits to start replaces it (the newest document
// wins; the older one is never run, and its `done` never called), unless either is a job that
// nothing may replace (a move, a removal, an import), which queues. A lane also tells whether its
// work is under way (a rescan still running is not started again) and, for the writes, which of
// them have waited for their folder kWaitingAfter or more (unsaved work).
//
// A controller whose thread does not run (before Start: the constructor's open, an open's loads
// on a controller of their own, a test that ticks by hand) runs each job and its `done` on the
// calling thread at once (RunHere).
//
// A lane's answers are progress for whoever waits on it: each job that ends is an answered step,
// and the processor time its thread spends between the calls of a job under way shows that calls
// answer (a folder that does not answer keeps the thread asleep in its call). WaitForFolder hands
// them to its waiter; the exit's wait (WaitUntilDone) is renewed by them up to its ceiling.
//
// Thread safety: Post, TakeDone and RunHere are called by the owner's thread; Busy, Waiting,
// Unwritten and WaitUntilDone from any thread. The aside jobs share only the lanes'
// state, which they may outlive the owner with: a job held by the file system when the owner goes
// is left to end by itself (the exit names it).
#pragma once

#include "core/AsideWork.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class FileLanes {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a job may wait for its folder before it counts as unsaved work: far above a write
  // on a slow disk, far below the exit's wait.
  static constexpr std::chrono::milliseconds kWaitingAfter{1000};
  // How long a wait renewed only by the processor time of busy threads goes on after the last
  // answered step: a thread that spins without answering is not waited for without end.
  static constexpr std::chrono::milliseconds kBusyWaitCeiling{300'000};

  // What a wait for a folder's lanes hands its caller as they answer: a job that ended (kStep)
  // or a call answered within one under way (kCall).
  enum class Answer { kStep, kCall };
  using Answered = std::function<void(Answer)>;

  // `what` names the lanes' jobs as AsideWork shows them: "<what> <key>"; `kind` says whether
  // they only look (the exit neither waits for nor names a look) or change the files.
  explicit FileLanes(std::string what, AsideWork::Kind kind = AsideWork::Kind::kChange);
  ~FileLanes();
  FileLanes(const FileLanes&) = delete;
  FileLanes& operator=(const FileLanes&) = delete;

  // Whether a job posted behind this one, while this one has not started, takes its place: a
  // document written whole is replaced by a newer one of the same file (kByNewer), a move, a
  // removal or an import never is (kNever).
  enum class Replace { kByNewer, kNever };
  // What a job does to its lane's file or folder: a removal (a take's delete) is told to a reader
  // of that folder (WorkOn), which then reads nothing of it.
  enum class Effect { kChanges, kRemoves };

  // The work of the lanes a reader of one folder meets (the folder's own, those of the paths
  // below it and of the folders above it), as WorkOn found it. Copies may be used on any thread,
  // also after the lanes are gone.
  struct FolderWork {
    // Waits until every job posted on those lanes before WorkOn has run, or until a removal of
    // them is posted: what is read of the folder after it returns includes that work.
    std::function<void()> wait_for_earlier;
    // Whether a removal on those lanes was queued or under way at WorkOn, or was posted since
    // (done or not): the folder's contents are going, or gone.
    std::function<bool()> removed;
  };

  // Queues `work` on the lane `key` (a file's or folder's path, UTF-8). `work` runs aside and
  // throws to fail; `done` gets its failure's text (empty when it went through) on the owner's
  // thread, at the next TakeDone. This job takes the place of the last job of `key` that has not
  // started yet when that one is kByNewer (and this one too); else it queues behind it.
  void Post(const std::string& key,
            std::function<void()> work,
            std::function<void(const std::string&)> done,
            Replace replace = Replace::kByNewer,
            Effect effect = Effect::kChanges);
  // Calls the `done` of every job that returned since the last call, in the order they returned.
  void TakeDone();
  // From now on each job runs on the posting thread (true) or aside (false, the default: true
  // until the owner's thread starts).
  void RunHere(bool here);

  // Whether the lane `key` has work queued or under way.
  bool Busy(const std::string& key) const;
  // The keys whose job under way began at least kWaitingAfter before `now` (or, with none under
  // way yet, whose oldest job was posted that long before): a folder that answers each write,
  // however slowly, is not said to wait.
  std::vector<std::string> Waiting(Clock::time_point now = Clock::now()) const;
  // The keys with work queued or under way.
  std::vector<std::string> Unwritten() const;
  // Waits until no lane has work, or until `deadline`: true when none has.
  bool WaitUntilDone(Clock::time_point deadline) const;
  // Waits until no lane has work: true when none has. It gives up `limit` after `since` or after
  // the lanes' last answer (Motion), and at the latest `ceiling` after `since`.
  bool WaitUntilDone(Clock::time_point since,
                     std::chrono::milliseconds limit,
                     std::chrono::milliseconds ceiling) const;
  // A wait, for any thread and as long as it needs the lanes' state (also after this is gone),
  // until no lane whose key is `folder` or lies below it has work: what is read of that folder
  // after it returns includes every write posted before. The keys are the files and folders of
  // a project's one name (ProjectFolderName); `folder` is named so when the wait runs, so that
  // it may be written another way (through a link, with a trailing separator). Each answer of
  // those lanes meanwhile is handed to `answered` (if any) on the waiting thread, which may end
  // the wait by throwing.
  std::function<void(const Answered& answered)> WaitForFolder(const std::string& folder) const;
  // A look, for any thread and as long as it needs the lanes' state, at whether a lane whose key
  // is the path it is given or a folder above it has work queued or under way: a temporary of
  // that file is one of this process's writes, not a leftover.
  std::function<bool(const std::string& path)> WorkAt() const;
  // What a reader of `folder` (an open for playback) must wait for, or keep away from. Any thread.
  FolderWork WorkOn(const std::string& folder) const;

 private:
  // What the lanes of a folder have answered so far: the jobs that ended, and the processor time
  // of the threads of the jobs under way. A wait compares two of them.
  struct Motion {
    std::uint64_t ended = 0;
    std::int64_t cpu_ns = 0;
    bool operator==(const Motion&) const = default;
  };
  struct State;
  static void Serve(const std::shared_ptr<State>& state, const std::string& key);

  std::shared_ptr<State> state_;
  const AsideWork::Kind kind_;
};

}  // namespace quorvel
