/*
 * Passes work from the posting thread to one writer thread through a mutex-guarded queue, and
 * passes results back as immutable status snapshots swapped in atomically. The writer thread makes
 * the take, runs the items in order, publishes a new snapshot after each, and ends at the first
 * closing item or when no take was made. One condition variable serves both directions: it wakes
 * the writer for new items and wakes WaitUntil when the status changes.
 */
#include "takes/TakeWriteQueue.h"

#include "core/AsideWork.h"
#include "core/Log.h"
#include "core/ThreadName.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

std::int64_t Now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             TakeWriteQueue::Clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct TakeWriteQueue::Shared {
  // An item with neither function set is the destructor's request for a plain close; Push and Run
  // both treat it as the last item.
  struct Item {
    Work work;
    CloseWork close;
    bool frame = false;
  };

  std::size_t frame_capacity = kFrameCapacity;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Item> items;         // under `mutex`
  std::size_t queued_frames = 0;  // under `mutex`
  bool closed = false;            // under `mutex`: Close was queued
  std::atomic<std::shared_ptr<const Status>> status{std::make_shared<const Status>()};
  // When the work under way began; 0 while the writer waits for work.
  std::atomic<std::int64_t> call_started_ns{0};

  void Publish(const TakeWriter* writer,
               bool finished,
               std::shared_ptr<const std::string> outcome) {
    // Starts from the previous snapshot, so a start error or dropped-frame count stored earlier
    // survives.
    auto next = std::make_shared<Status>(*status.load());
    if (writer != nullptr) {
      next->started = true;
      next->name = writer->Folder().filename().string();
      next->folder = writer->Folder();
      next->keypoints_failed = writer->KeypointsFailed();
      next->keypoints_failure = writer->KeypointsFailure();
      next->write_error = writer->WriteError();
      next->lost = writer->Lost();
      next->unreachable = writer->Unreachable();
      next->lost_message = writer->LostMessage();
      next->unfinished_reason = writer->UnfinishedReason();
    }
    next->finished = finished;
    if (outcome) next->outcome = std::move(outcome);
    status.store(std::move(next));
    // The lock matters although the status is atomic: without it the notification could fall
    // between a waiter's check of the status and its sleep, and be missed.
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  }

  void Run(const MakeWriter& make) {
    NameThisThread(kThreadName);
    std::unique_ptr<TakeWriter> writer;
    call_started_ns.store(Now_ns());
    try {
      writer = make();
    } catch (const std::exception& error) {
      auto failed = std::make_shared<Status>(*status.load());
      failed->start_error = error.what();
      status.store(std::move(failed));
    }
    call_started_ns.store(0);
    if (!writer) {
      // Nothing was made: what was queued is for no take, and the frames among it are said.
      std::size_t dropped = 0;
      {
        // Counting, clearing and closing share one lock, so no frame can slip in uncounted after
        // the queue is emptied.
        std::lock_guard<std::mutex> lock(mutex);
        dropped = queued_frames;
        items.clear();
        queued_frames = 0;
        closed = true;
      }
      // Stored before finished is published, so whoever sees the end also sees the count.
      auto failed = std::make_shared<Status>(*status.load());
      failed->unwritten_frames = dropped;
      status.store(std::move(failed));
      Publish(nullptr, true, nullptr);
      return;
    }
    Publish(writer.get(), false, nullptr);
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !items.empty(); });
        item = std::move(items.front());
        items.pop_front();
        // A frame leaves the count when taken, not when written: at a capacity of 300, one may be
        // in progress while 300 more wait.
        if (item.frame) --queued_frames;
      }
      call_started_ns.store(Now_ns());
      std::shared_ptr<const std::string> outcome;
      try {
        if (item.close) {
          outcome = item.close(*writer);
        } else if (item.work) {
          item.work(*writer);
        }
      } catch (const std::exception& error) {
        // A failed piece of work does not end the take; the next item still runs. A failed close
        // still reaches the closing step below, with no outcome.
        LogLine(kLogWarning) << "[TakeWriter] " << error.what();
      }
      if (item.close || !item.work) {
        // The writer's own close, when the work did not close it; the held folder goes with it.
        writer->Close();
        call_started_ns.store(0);
        // Published before the reset because the last status is read from the writer.
        Publish(writer.get(), true, std::move(outcome));
        writer.reset();
        return;
      }
      call_started_ns.store(0);
      Publish(writer.get(), false, nullptr);
    }
  }

  void Push(Item item) {
    std::lock_guard<std::mutex> lock(mutex);
    // Once a closing item is in, nothing follows it, so the destructor's push after Close has no
    // effect.
    if (closed) return;
    if (item.close || !item.work) closed = true;
    if (item.frame) ++queued_frames;
    items.push_back(std::move(item));
    changed.notify_all();
  }
};

TakeWriteQueue::TakeWriteQueue(std::string what, MakeWriter make, std::size_t frame_capacity)
    : shared_(std::make_shared<Shared>()) {
  shared_->frame_capacity = frame_capacity == 0 ? 1 : frame_capacity;
  const bool started = AsideWork::Instance().Start(
      std::move(what), [shared = shared_, make = std::move(make)] { shared->Run(make); });
  // With no thread to publish anything, the end is recorded here; otherwise WaitUntil would sit
  // out its whole deadline and posts would pile up.
  if (!started) {
    auto failed = std::make_shared<Status>();
    failed->start_error = "no thread could be started to write the take";
    failed->finished = true;
    shared_->status.store(std::move(failed));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->closed = true;
  }
}

TakeWriteQueue::~TakeWriteQueue() { shared_->Push(Shared::Item{}); }

bool TakeWriteQueue::PostFrame(Work work) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A writer that has ended (its take never made) takes nothing more; that is no full queue.
  if (shared_->closed) return true;
  // Checked and counted under one lock. Events do not count towards the capacity, so they never
  // cause a refusal.
  if (shared_->queued_frames >= shared_->frame_capacity) return false;
  ++shared_->queued_frames;
  shared_->items.push_back(Shared::Item{std::move(work), nullptr, true});
  shared_->changed.notify_all();
  return true;
}

void TakeWriteQueue::Post(Work work) {
  // Empty work is dropped here because Run would take such an item for a close.
  if (work) shared_->Push(Shared::Item{std::move(work), nullptr, false});
}

void TakeWriteQueue::Close(CloseWork close) {
  if (!close) close = [](TakeWriter&) { return std::shared_ptr<const std::string>(); };
  shared_->Push(Shared::Item{nullptr, std::move(close), false});
}

std::shared_ptr<const TakeWriteQueue::Status> TakeWriteQueue::CurrentStatus() const {
  return shared_->status.load();
}

TakeWriteQueue::Clock::duration TakeWriteQueue::Waited() const {
  // Read once, so that the writer going idle meanwhile cannot put a 0 into the subtraction.
  const std::int64_t started = shared_->call_started_ns.load();
  if (started == 0) return Clock::duration::zero();
  return std::chrono::nanoseconds(Now_ns() - started);
}

bool TakeWriteQueue::Finished() const { return shared_->status.load()->finished; }

bool TakeWriteQueue::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_until(
      lock, deadline, [&] { return shared_->status.load()->finished; });
}

}  // namespace quorvel
