// Live cameras as an input handler: every configured camera is opened and read on a thread of
// its own into a queue of its last 3 frames (undistorted unless previewing), and the
// controller's thread assembles synchronised frame sets on the first (master) camera's clock.
// A set in which a camera is more than one frame period from the master is dropped and
// counted. A camera that stops delivering is reopened about once a second.
//
// Thread safety: the constructor, NextFrameSet, IsComplete, recording and the destructor run on
// the owning controller's thread; the capture threads are the buffer's own. Each camera's
// queue has its own lock; the set builder takes all camera locks in ascending camera order;
// only the master camera's thread wakes the builder, taking the sync lock briefly first so that
// no wake-up is lost between the builder's readiness test and its wait.
#pragma once

#include "capture/FrameUndistorter.h"
#include "capture/IInputHandler.h"
#include "capture/VideoCapture.h"
#include "platform/camera/CameraSource.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {

// The capture size of a resolution preset: 640x360, 320x180, else 1280x720.
std::pair<int, int> CaptureSize(CameraResolution resolution);

class InputBuffer final : public IInputHandler {
 public:
  // Opens every camera through `source` and starts its capture threads. Throws
  // std::runtime_error when a camera cannot be opened, naming each such camera and why:
  // "<name> (<device>): <reason>" joined by "; " (the device's id path; "not connected" for a
  // device the system does not list); no thread is started then.
  InputBuffer(std::vector<CameraData> cameras,
              bool preview,
              std::shared_ptr<platform::CameraSource> source = platform::SystemCameraSource());
  // Stops and joins the capture threads (each within about 100 ms), then finishes a recorder.
  ~InputBuffer() override;

  // Waits at most 100 ms for the next synchronised set.
  std::optional<FrameSet> NextFrameSet() override;
  bool IsSelfPaced() override { return true; }
  // One non-empty image per capture thread (logs why not).
  bool IsComplete(const FrameSet& frame_set) override;

  // Sets dropped for being out of sync, never reset.
  std::uint64_t DroppedCount() const { return dropped_count_; }

  // Called on the builder's thread between choosing a set's frames and copying them, while the
  // camera locks are held. Tests hold the builder there to show that no capture thread can
  // change a queue in between; set it before the first NextFrameSet.
  void SetChoiceHookForTesting(std::function<void()> hook) { choice_hook_ = std::move(hook); }

 private:
  struct CapturedFrame {
    std::int64_t time_ms = 0;
    cv::Mat image;
  };
  struct CameraQueue {
    std::mutex mutex;
    std::deque<CapturedFrame> frames;
  };

  void CaptureThread(CameraData camera, std::size_t index, VideoCapture capture);
  void CaptureStep(const CameraData& camera,
                   std::size_t index,
                   VideoCapture& capture,
                   FrameUndistorter& undistorter);
  // Waits up to `pause` or until the stop flag is set.
  void PauseUnlessStopped(std::chrono::milliseconds pause);
  bool IsReady();
  void StopThreads();

  const std::size_t master_index_ = 0;
  std::int64_t last_master_time_ms_ = 0;
  std::uint64_t dropped_count_ = 0;
  std::atomic<bool> stop_{false};
  std::shared_ptr<platform::CameraSource> source_;
  std::vector<std::thread> capture_threads_;
  std::vector<std::unique_ptr<CameraQueue>> queues_;
  std::mutex sync_mutex_;
  std::condition_variable frame_ready_;
  std::mutex pause_mutex_;
  std::condition_variable stopped_;
  const bool preview_;
  std::function<void()> choice_hook_;
};

}  // namespace quorvel
