// The writer of one take, run aside on a thread of its own (named "take writer"), so that the
// capture thread, which only posts to it, never waits for the take's folder: the making of the
// take (its name and folder), every keypoint line, every rewrite of take.json, the calibration
// records, the live animation files and the close are this thread's work, done one after the
// other in the order posted.
//
// Its memory is bounded: at most kQueuedFrameSeconds (10 s) of frames at the capture's 30 frames
// a second (kFrameCapacity, 300 frame records of 2D keypoints, a few kilobytes each) wait at
// once. A frame posted beyond that is refused (PostFrame is false): the capture ends the take
// there. Its events, its close among them, are always taken, so that what was queued stays for
// the writer and is written once the folder answers.
//
// A writer whose folder does not answer holds only its own thread. Its state is shared with that
// thread, so that it outlives the queue's owner if need be, and the thread is one of the work run
// aside (AsideWork, known as `what`), so that the exit waits for it and names it when held.
//
// Thread safety: one owner thread posts and closes; CurrentStatus, Waited, Finished and WaitUntil
// may be called from any thread. The posted work runs on the writer's thread only.
#pragma once

#include "takes/TakeWriter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class TakeWriteQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kQueuedFrameSeconds = 10;
  static constexpr std::size_t kFrameCapacity = kQueuedFrameSeconds * 30;
  // The name the writer's thread carries.
  static constexpr const char* kThreadName = "take writer";

  // Makes the take (runs first, on the writer's thread); what it throws is the start error.
  using MakeWriter = std::function<std::unique_ptr<TakeWriter>()>;
  using Work = std::function<void(TakeWriter&)>;
  // The last work: closes the take and returns what is to be said of it (none: nothing).
  using CloseWork = std::function<std::shared_ptr<const std::string>(TakeWriter&)>;

  // What the writer has done, replaced whole after each piece of work.
  struct Status {
    // The take is made: `name` and `folder` are known.
    bool started = false;
    // Why the take could not be made; the queue then drops its work and ends.
    std::string start_error;
    // The frames queued for the take when it could not be made, dropped with it.
    std::size_t unwritten_frames = 0;
    std::string name;
    std::filesystem::path folder;
    bool keypoints_failed = false;
    std::string keypoints_failure;
    std::string write_error;
    bool lost = false;
    bool unreachable = false;
    std::string lost_message;
    std::string unfinished_reason;
    // The writer has ended: the take was closed, or never made.
    bool finished = false;
    // What the close gave to say.
    std::shared_ptr<const std::string> outcome;
  };

  // Starts the writer's thread, which makes the take with `make`, then writes what is posted.
  TakeWriteQueue(std::string what, MakeWriter make, std::size_t frame_capacity = kFrameCapacity);
  // Closes the take (the writer's own close) unless Close was called, and returns at once: the
  // writer goes on with what was queued.
  ~TakeWriteQueue();
  TakeWriteQueue(const TakeWriteQueue&) = delete;
  TakeWriteQueue& operator=(const TakeWriteQueue&) = delete;

  // Queues one frame's writes; false, and nothing queued, while the queue holds its capacity of
  // frames. Once closed (or once the take could not be made) nothing is queued, and it is true.
  bool PostFrame(Work work);
  // Queues an event of the take, whatever the frames queued; nothing once closed.
  void Post(Work work);
  // Queues the close, the last work; later posts do nothing.
  void Close(CloseWork close);

  std::shared_ptr<const Status> CurrentStatus() const;
  // How long the work under way has run (the folder's wait, when it does not answer); zero while
  // the writer waits for work.
  Clock::duration Waited() const;
  bool Finished() const;
  // Waits until the writer has ended, or until `deadline`; true when it has.
  bool WaitUntil(Clock::time_point deadline) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
