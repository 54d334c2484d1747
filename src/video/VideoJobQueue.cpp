#include "video/VideoJobQueue.h"

#include "core/ThreadName.h"

#include <exception>
#include <utility>

namespace quorvel {

VideoJobQueue::VideoJobQueue() : thread_([this] { Run(); }) {}

VideoJobQueue::~VideoJobQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  first_error_.clear();
  jobs_.clear();
}

void VideoJobQueue::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

std::string VideoJobQueue::TakeFirstError() {
  std::lock_guard lock(mutex_);
  return std::exchange(first_error_, std::string());
}

std::size_t VideoJobQueue::PendingCount() {
  std::lock_guard lock(mutex_);
  return jobs_.size() + (running_ ? 1 : 0);
}

bool VideoJobQueue::StopWithin(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stop_ = true;
  wake_.notify_all();
  // A worker that still finishes jobs is slow, not held: the wait starts again with each one.
  while (!ended_) {
    const std::uint64_t finished = finished_;
    if (!wake_.wait_for(lock, limit, [&] { return ended_ || finished_ != finished; })) {
      return false;
    }
  }
  lock.unlock();
  // It has left its loop: the join does not wait.
  if (thread_.joinable()) thread_.join();
  return true;
}

void VideoJobQueue::Run() {
  NameThisThread(kThreadName);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty() || stop_; });
    if (jobs_.empty()) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    std::string error;
    try {
      job();
    } catch (const std::exception& e) {
      error = e.what();
    }
    job = nullptr;  // what the job held is released outside the lock too
    lock.lock();
    running_ = false;
    ++finished_;
    if (!error.empty() && first_error_.empty()) first_error_ = std::move(error);
    // StopWithin waits on the same condition for the jobs to finish.
    wake_.notify_all();
  }
  ended_ = true;
  wake_.notify_all();
}

}  // namespace quorvel
