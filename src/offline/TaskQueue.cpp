/*
 * Tasks wait in pending_, and a single worker thread runs the front one through the job functions
 * with the lock released, then moves its entry to finished_. A running job comes back through
 * ReportProgress, which records and publishes the report and then asks MayContinue; that answer is
 * how a pause, a cancel or a stop reaches the job. The running entry keeps the front place until
 * the worker itself removes it, and the other methods rely on this. One condition variable serves
 * the idle worker, a paused job and StopWithin, so it is notified with notify_all and each waiter
 * tests its own condition again.
 */
#include "offline/TaskQueue.h"

#include "core/BackgroundThread.h"
#include "core/FileUtil.h"
#include "core/Log.h"
#include "core/OfflineCancelled.h"
#include "core/ThreadName.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel {

namespace {

// The rig and the other options are not compared, so enqueueing the same target with a different
// rig replaces the queued task instead of adding a second one.
bool SameTarget(const TakeTask& a, const TakeTask& b) {
  return a.kind == b.kind && a.take == b.take && a.options.actor == b.options.actor &&
         a.character == b.character;
}

}  // namespace

TaskQueue::TaskQueue(OfflineJobs jobs) : jobs_(std::move(jobs)) {
  {
    // The first snapshot is stored before the thread starts, so State gives a non-null pointer
    // from the beginning.
    std::lock_guard<std::mutex> lock(mutex_);
    PublishState();
  }
  worker_ = std::thread([this] { WorkerLoop(); });
}

TaskQueue::~TaskQueue() {
  // An exception leaving a destructor would end the process, so what Stop throws is only logged.
  try {
    Stop();
  } catch (const std::exception& e) {
    LogLine(kLogError) << "[TaskQueue] stopping failed: " << e.what();
  }
}

std::uint64_t TaskQueue::Enqueue(TakeTask task) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (TaskEntry& entry : pending_) {
    // A running entry is passed over: the worker already works on its own copy of that task, so
    // the new request must become a new entry. Replacing a queued one needs no wake, since
    // pending_ was not empty before either.
    if (entry.status == TaskEntry::Status::Queued && SameTarget(entry.task, task)) {
      entry.task = std::move(task);
      PublishState();
      return entry.id;
    }
  }
  TaskEntry entry;
  entry.id = next_id_++;
  entry.task = std::move(task);
  pending_.push_back(std::move(entry));
  // Read while the lock is held; once it is released, the worker may change or remove the entry.
  const std::uint64_t id = pending_.back().id;
  PublishState();
  lock.unlock();
  wake_.notify_all();
  return id;
}

void TaskQueue::Cancel(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = std::find_if(
      pending_.begin(), pending_.end(), [&](const TaskEntry& e) { return e.id == id; });
  if (it == pending_.end()) return;
  // For a running task only the request is noted, and the worker retires the entry when the job
  // returns. The wake below matters when the job is held by a pause, because it then sees the
  // cancel at once.
  if (it->status == TaskEntry::Status::Running) {
    cancel_id_ = id;
    cancel_requested_ = true;
  } else {
    TaskEntry entry = std::move(*it);
    pending_.erase(it);
    entry.status = TaskEntry::Status::Cancelled;
    Finish(std::move(entry));
  }
  PublishState();
  lock.unlock();
  wake_.notify_all();
}

void TaskQueue::Move(std::uint64_t id, std::int64_t delta) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto first_queued = std::find_if(pending_.begin(), pending_.end(), [](const TaskEntry& e) {
    return e.status == TaskEntry::Status::Queued;
  });
  // The search starts at the first queued entry, so the id of the running task is not found and
  // the call does nothing.
  const auto it =
      std::find_if(first_queued, pending_.end(), [&](const TaskEntry& e) { return e.id == id; });
  if (it == pending_.end()) return;
  const auto q = static_cast<std::int64_t>(first_queued - pending_.begin());
  const auto i = static_cast<std::int64_t>(it - pending_.begin());
  const auto n = static_cast<std::int64_t>(pending_.size());
  // Compared before adding, so that no delta overflows.
  std::int64_t target;
  // With five entries, the first running (n = 5, q = 1) and the task at i = 3: a delta of 5
  // reaches n - i = 2 and gives 4, the last place; -2 reaches q - i = -2 and gives 1, just behind
  // the running task.
  if (delta >= n - i) {
    target = n - 1;
  } else if (delta <= q - i) {
    target = q;
  } else {
    target = i + delta;
  }
  if (target == i) return;
  // The target is the index after the move, so erasing first is right in both directions: moving B
  // by 2 in A B C D leaves A C D, and inserting at 3 gives A C D B.
  TaskEntry entry = std::move(*it);
  pending_.erase(it);
  pending_.insert(pending_.begin() + target, std::move(entry));
  PublishState();
}

void TaskQueue::ClearFinished() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_.clear();
  PublishState();
}

void TaskQueue::SetRecording(bool recording) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An unchanged flag publishes nothing. On a change all waiters test Paused again; a job under
  // way is not interrupted but waits at its next report.
  if (recording_ == recording) return;
  recording_ = recording;
  PublishState();
  lock.unlock();
  wake_.notify_all();
}

void TaskQueue::SetPauseWhileRecording(bool pause) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (pause_while_recording_ == pause) return;
  pause_while_recording_ = pause;
  PublishState();
  lock.unlock();
  wake_.notify_all();
}

std::shared_ptr<const TaskQueueState> TaskQueue::State() const { return state_.load(); }

// Nothing here clears stopping_, so a queue that was asked to stop does not start another task.
void TaskQueue::AskToStop() {
  stopping_ = true;
  if (!pending_.empty() && pending_.front().status == TaskEntry::Status::Running) {
    cancel_id_ = pending_.front().id;
    cancel_requested_ = true;
  }
}

void TaskQueue::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ && joined_) return;
  AskToStop();
  // The worker needs the mutex to retire its job and leave its loop, so joining with the lock held
  // would deadlock.
  lock.unlock();
  wake_.notify_all();
  if (worker_.get_id() == std::this_thread::get_id()) {
    // Refused here rather than by the join, which would hand the system a join of itself.
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "the task queue's worker cannot stop the queue");
  }
  if (worker_.joinable()) worker_.join();
  lock.lock();
  joined_ = true;
}

bool TaskQueue::StopWithin(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ && joined_) return true;
  AskToStop();
  wake_.notify_all();
  // A job that still reports is slow, not held: the wait starts again with each report.
  std::uint64_t reports = progress_reports_;
  // Progress is compared only when a full limit has passed. With a limit of 5 s and a last report
  // at 1 s, the count differs at 5 s and a second wait begins; the queue gives up at 10 s.
  while (!wake_.wait_for(lock, limit, [&] { return worker_ended_; })) {
    if (progress_reports_ == reports) return false;
    reports = progress_reports_;
  }
  lock.unlock();
  // It has left its loop: the join does not wait.
  if (worker_.joinable()) worker_.join();
  lock.lock();
  joined_ = true;
  return true;
}

std::vector<std::string> TaskQueue::Unfinished() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (pending_.empty() || pending_.front().status != TaskEntry::Status::Running) return {};
  const TakeTask& task = pending_.front().task;
  const bool exports =
      task.kind != TakeTask::Kind::Process && task.kind != TakeTask::Kind::Retarget;
  return {(exports ? task.output_dir : task.take).string()};
}

void TaskQueue::WorkerLoop() {
  NameThisThread(kThreadName);
  MarkBackgroundThread();
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    // stopping_ ends the wait even when tasks are queued or the queue is paused, and it is tested
    // before a task is taken, so queued tasks stay unrun.
    wake_.wait(lock, [&] { return stopping_ || (!pending_.empty() && !Paused()); });
    if (stopping_) {
      worker_ended_ = true;
      wake_.notify_all();
      return;
    }
    TaskEntry& next = pending_.front();
    next.status = TaskEntry::Status::Running;
    // A copy, because the job runs without the lock and an Enqueue meanwhile may reallocate
    // pending_, which would leave the reference dangling.
    const TakeTask task = next.task;
    const std::uint64_t id = next.id;
    PublishState();
    lock.unlock();

    // The outcome follows from how RunTask ends, not from the cancel flag: a job that completes
    // despite a late cancel is still Done.
    TaskEntry::Status outcome = TaskEntry::Status::Done;
    std::string error;
    try {
      RunTask(task, id);
    } catch (const OfflineCancelled&) {
      outcome = TaskEntry::Status::Cancelled;
    } catch (const std::exception& e) {
      error = e.what();
      LogLine(kLogWarning) << "[TaskQueue] " << FolderName(task.take) << ": " << error;
      outcome = TaskEntry::Status::Failed;
    }

    lock.lock();
    // The front is still this job's entry: Enqueue appends, Move stays behind it and Cancel does
    // not erase a running one.
    TaskEntry entry = std::move(pending_.front());
    pending_.erase(pending_.begin());
    entry.status = outcome;
    // Without an error the message is left alone, since RunTask may have put an export's path
    // there.
    if (!error.empty()) entry.message = std::move(error);
    if (cancel_requested_ && cancel_id_ == id) cancel_requested_ = false;
    Finish(std::move(entry));
    PublishState();
  }
}

void TaskQueue::RunTask(const TakeTask& task, std::uint64_t id) {
  // Reporting before the rig is loaded lets a pause, or a cancel made just after the task was
  // picked, take effect before any work.
  if (!ReportProgress(id, "", 0.0)) throw OfflineCancelled();
  const LoadedRig rig =
      jobs_.load_rig(task.rig_file.empty() ? task.rigs.FileFor(task.rig) : task.rig_file);
  if (task.kind != TakeTask::Kind::Process && task.kind != TakeTask::Kind::Retarget) {
    // Once an export has begun it runs to its end: the answer is not acted on.
    ReportProgress(id, "export", 0.0);
    const std::filesystem::path written = jobs_.export_animation(task, rig);
    // FindPending's pointer holds only while the lock does, so the lock is taken after the export
    // has returned and kept until the message is set.
    std::lock_guard<std::mutex> lock(mutex_);
    if (TaskEntry* entry = FindPending(id)) entry->message = written.string();
    return;
  }
  OfflineJobOptions options = task.options;
  options.rig = task.rig;
  options.character = task.character;
  const OfflineProgress progress = [this, id](std::string_view stage, double fraction) {
    return ReportProgress(id, stage, fraction);
  };
  if (task.kind == TakeTask::Kind::Process) {
    jobs_.process(task.take, rig, options, progress);
  } else if (!task.clip.empty()) {
    jobs_.retarget_clip(task.clip, task.take, rig, options, progress);
  } else {
    jobs_.retarget_take(task.take, rig, options, progress);
  }
}

bool TaskQueue::ReportProgress(std::uint64_t id, std::string_view stage, double fraction) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++progress_reports_;
  if (TaskEntry* entry = FindPending(id)) {
    entry->stage = std::string(stage);
    entry->progress = static_cast<float>(fraction);
  }
  PublishState();
  // The lock is held from the publication into the pause's wait, so a reader that sees this
  // report knows the job is already held when the queue is paused.
  return MayContinue(id, lock);
}

bool TaskQueue::MayContinue(std::uint64_t id, std::unique_lock<std::mutex>& lock) {
  const auto cancelled = [&] { return cancel_requested_ && cancel_id_ == id; };
  // Stop and cancel are part of the wait condition, so that a paused job can still be ended;
  // waiting releases the lock, which lets the GUI thread set those flags.
  wake_.wait(lock, [&] { return stopping_ || cancelled() || !Paused(); });
  return !stopping_ && !cancelled();
}

TaskEntry* TaskQueue::FindPending(std::uint64_t id) {
  const auto it = std::find_if(
      pending_.begin(), pending_.end(), [&](const TaskEntry& e) { return e.id == id; });
  return it == pending_.end() ? nullptr : &*it;
}

void TaskQueue::Finish(TaskEntry entry) {
  finished_.insert(finished_.begin(), std::move(entry));
  // The newest entry goes in front, so shrinking the list drops the oldest.
  if (finished_.size() > kFinishedKept) finished_.resize(kFinishedKept);
}

void TaskQueue::PublishState() {
  // Callers hold the mutex. Both lists are copied whole, so later changes to the queue cannot
  // reach a snapshot that a reader still holds.
  auto state = std::make_shared<TaskQueueState>();
  state->entries.reserve(pending_.size() + finished_.size());
  state->entries.insert(state->entries.end(), pending_.begin(), pending_.end());
  state->entries.insert(state->entries.end(), finished_.begin(), finished_.end());
  state->pause_while_recording = pause_while_recording_;
  state->recording = recording_;
  state_.store(std::move(state));
}

}  // namespace quorvel
