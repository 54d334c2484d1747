// The video render's single worker thread: an unbounded first-in first-out queue of jobs. The
// GUI thread renders and reads back each frame; everything that costs time per pixel afterwards
// (turning read-back data into a picture, colour conversion, PNG compression, encoding and
// muxing) runs here in posting order. A failing job does not stop the worker: the first failure
// is held until the driver takes it.
//
// Thread safety: Post, TakeFirstError, PendingCount, StopWithin and the destructor are called
// from one thread at a time (the GUI thread, or the exit's waiting thread on its behalf); the
// jobs run on the worker. The mutex is held only to change or read the queue, the flags, the
// counts and the first error, never while a job runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel {

class VideoJobQueue {
 public:
  // The name the worker's thread carries.
  static constexpr const char* kThreadName = "render";

  VideoJobQueue();
  // Runs every job still queued, then ends the worker. Must not run after StopWithin gave the
  // worker up: it would wait for it for ever (the owner keeps the queue alive instead).
  ~VideoJobQueue();
  VideoJobQueue(const VideoJobQueue&) = delete;
  VideoJobQueue& operator=(const VideoJobQueue&) = delete;

  void Post(std::function<void()> job);
  // The first failure's text not yet taken (empty for none), which it clears; a later failure
  // becomes the next first error.
  std::string TakeFirstError();
  // Queued jobs, plus one while a job runs.
  std::size_t PendingCount();

  // For the exit: lets the worker run every job still queued and end, waiting as long as it
  // finishes a job at least every `limit`. True when it ended (it is joined; posting afterwards
  // runs nothing); false when it finished none for `limit` (a write into a folder that does not
  // answer): the worker is left running with what it holds, and the queue must then outlive it.
  bool StopWithin(std::chrono::milliseconds limit);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stop_ = false;
  // Set by the worker as it leaves its loop.
  bool ended_ = false;
  // Jobs finished, however they ended: the exit's sign that the worker is not held.
  std::uint64_t finished_ = 0;
  std::string first_error_;
  std::thread thread_;
};

}  // namespace quorvel
