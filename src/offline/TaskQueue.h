// Runs the offline jobs on recorded takes and imported clips (processing, retargeting, FBX
// export) one at a time on a single low-priority worker thread that lives for the whole run.
// The user interface enqueues, reorders and cancels tasks and reads the queue back as a
// published TaskQueueState each frame. The worker reports each job's stage and progress into
// that snapshot, holds a job at its progress reports while a take records (when the user asks
// for it), and turns a cancel into OfflineCancelled inside the job. The last 20 finished
// entries stay listed.
//
// Thread safety: the public operations are called on the GUI thread (construction, Stop and
// destruction on the main thread, which is the GUI thread); State may be called from any
// thread. The worker runs the jobs; progress reports may come from any thread of a job. One
// mutex guards everything but the published snapshot, which is an atomic pointer to a
// constant; the worker never holds the lock while a job runs.
#pragma once

#include "offline/OfflineJobs.h"
#include "offline/TakeTask.h"
#include "offline/TaskQueueState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

class TaskQueue {
 public:
  static constexpr std::size_t kFinishedKept = 20;
  // The name the worker's thread carries.
  static constexpr const char* kThreadName = "task";

  // Publishes an empty snapshot and starts the worker; a thread that cannot start throws
  // std::system_error.
  explicit TaskQueue(OfflineJobs jobs);
  // Stops and joins the worker.
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Adds a task, or replaces in place the queued one of the same kind, take (as paths), actor
  // and character, which keeps its id and place. Returns the id of the entry holding it.
  std::uint64_t Enqueue(TakeTask task);
  // Cancels a queued task at once, or a running one at its next progress report. An id that is
  // not pending is ignored and nothing is published.
  void Cancel(std::uint64_t id);
  // Moves a queued task by `delta` places among the queued ones; never before the running task.
  void Move(std::uint64_t id, std::int64_t delta);
  // Drops every finished entry.
  void ClearFinished();
  // Whether a take is being recorded; with pause-while-recording set, it holds the queue.
  void SetRecording(bool recording);
  void SetPauseWhileRecording(bool pause);
  std::shared_ptr<const TaskQueueState> State() const;
  // Stops the worker, cancelling the running task (an export that has started runs to its
  // end), and joins it; queued tasks stay queued. A second call does nothing. Joining from the
  // worker itself throws std::system_error.
  void Stop();
  // At exit: stops the worker as Stop does, but gives up on it once the running job has
  // reported no progress for `limit` (held by a file system that does not answer): false then,
  // and the worker is left running, so the caller must end the process rather than destroy
  // this. True once the worker is joined.
  bool StopWithin(std::chrono::milliseconds limit);
  // What the running job would write and has not: an export's output folder, else the take's
  // (its results); empty when no job runs.
  std::vector<std::string> Unfinished();

 private:
  // Tests publish made-up states through it (tests/support).
  friend class TaskQueueTesting;

  // With the lock held: the worker is to end, cancelling the running task.
  void AskToStop();
  void WorkerLoop();
  void RunTask(const TakeTask& task, std::uint64_t id);
  bool ReportProgress(std::uint64_t id, std::string_view stage, double fraction);
  // With the lock held: waits while the queue is paused; false to stop the job.
  bool MayContinue(std::uint64_t id, std::unique_lock<std::mutex>& lock);
  bool Paused() const { return pause_while_recording_ && recording_; }
  TaskEntry* FindPending(std::uint64_t id);
  void Finish(TaskEntry entry);
  void PublishState();

  const OfflineJobs jobs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<TaskEntry> pending_;   // the running entry, if any, first
  std::vector<TaskEntry> finished_;  // newest first
  std::uint64_t cancel_id_ = 0;
  bool cancel_requested_ = false;
  bool recording_ = false;
  bool pause_while_recording_ = true;
  bool stopping_ = false;
  bool joined_ = false;
  bool worker_ended_ = false;           // the worker has left its loop
  std::uint64_t progress_reports_ = 0;  // every report of every job, for StopWithin
  std::uint64_t next_id_ = 1;
  std::atomic<std::shared_ptr<const TaskQueueState>> state_;
  std::thread worker_;
};

}  // namespace quorvel
