// The video render's single worker thread: an unbounded first-in first-out queue of jobs. The
// GUI thread renders and reads back each frame; everything that costs time per pixel afterwards
// (turning read-back data into a picture, colour conversion, PNG compression, encoding and
// muxing) runs here in posting order. A failing job does not stop the worker: the first failure
// is held until the driver takes it.
//
// Thread safety: Post, TakeFirstError, PendingCount and the destructor are called from one
// thread (the GUI thread); the jobs run on the worker. The mutex is held only to change or read
// the queue, the running and stop flags and the first error, never while a job runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

class VideoJobQueue {
 public:
  VideoJobQueue();
  // Runs every job still queued, then ends the worker.
  ~VideoJobQueue();
  VideoJobQueue(const VideoJobQueue&) = delete;
  VideoJobQueue& operator=(const VideoJobQueue&) = delete;

  void Post(std::function<void()> job);
  // The first failure's text not yet taken (empty for none), which it clears; a later failure
  // becomes the next first error.
  std::string TakeFirstError();
  // Queued jobs, plus one while a job runs.
  std::size_t PendingCount();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stop_ = false;
  std::string first_error_;
  std::thread thread_;
};

}  // namespace quorvel
