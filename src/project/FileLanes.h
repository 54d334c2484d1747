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
// Thread safety: Post, TakeDone and RunHere are called by the owner's thread; Busy, Waiting,
// Unwritten and WaitUntilDone from any thread. The aside jobs share only the lanes' state, which
// they may outlive the owner with: a job held by the file system when the owner goes is left to
// end by itself (the exit names it).
#pragma once

#include "core/AsideWork.h"

#include <chrono>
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
  // A wait, for any thread and as long as it needs the lanes' state (also after this is gone),
  // until no lane whose key is `folder` or lies below it has work: what is read of that folder
  // after it returns includes every write posted before. The keys are the files and folders of
  // a project's one name (ProjectFolderName); `folder` is named so when the wait runs, so that
  // it may be written another way (through a link, with a trailing separator).
  std::function<void()> WaitForFolder(const std::string& folder) const;
  // A look, for any thread and as long as it needs the lanes' state, at whether a lane whose key
  // is the path it is given or a folder above it has work queued or under way: a temporary of
  // that file is one of this process's writes, not a leftover.
  std::function<bool(const std::string& path)> WorkAt() const;
  // What a reader of `folder` (an open for playback) must wait for, or keep away from. Any thread.
  FolderWork WorkOn(const std::string& folder) const;

 private:
  struct State;
  static void Serve(const std::shared_ptr<State>& state, const std::string& key);

  std::shared_ptr<State> state_;
  const AsideWork::Kind kind_;
};

}  // namespace quorvel
