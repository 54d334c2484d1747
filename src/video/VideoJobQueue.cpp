#include "video/VideoJobQueue.h"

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
  thread_.join();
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

void VideoJobQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return !jobs_.empty() || stop_; });
    if (jobs_.empty()) return;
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
    if (!error.empty() && first_error_.empty()) first_error_ = std::move(error);
  }
}

}  // namespace quorvel
