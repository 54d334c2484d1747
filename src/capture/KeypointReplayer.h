// Replays a take's 2D keypoint cache through the live pipeline: the whole cache is loaded
// first, so the tick reads no file, and each frame set carries the recorded keypoints instead
// of images, paced and looped by a ReplayClock with playback times as for recorded images.
//
// Thread safety: everything runs on the owning controller's thread.
#pragma once

#include "capture/IInputHandler.h"
#include "capture/ReplayClock.h"
#include "core/CameraData.h"
#include "pipeline/records/Keypoints2DFrame.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvel {

struct Keypoints2DRecording {
  std::filesystem::path folder;
  std::vector<CameraData> cameras;
  std::vector<std::int64_t> frame_times_ms;
  // Per frame exactly one time per camera.
  std::vector<std::vector<std::int64_t>> camera_times_ms;
  std::vector<Keypoints2DFrame> keypoints;
};

// True when folder/metadata.json parses and carries "quorvel-kp2d/1"; false otherwise.
bool IsKeypoints2DCache(const std::filesystem::path& folder);

// Reads the whole cache. A frame whose camera-time list does not hold one time per camera gets
// the frame's own time for every camera. Throws the reader's errors, "<folder> holds no
// frames" and the clock's refusal of a time too far from the first.
Keypoints2DRecording LoadKeypoints2DCache(const std::filesystem::path& folder);

class KeypointReplayer final : public IInputHandler {
 public:
  KeypointReplayer(Keypoints2DRecording recording,
                   bool loop,
                   bool paced,
                   ReplayStopTest stop_requested = {});

  // The next frame set; nothing once a non-looping replay ended or when the stop test ended
  // the wait.
  std::optional<FrameSet> NextFrameSet() override;
  bool IsSelfPaced() override { return clock_.IsPaced(); }
  bool HasImages() override { return false; }
  // Keypoints present and one time per camera.
  bool IsComplete(const FrameSet& frame_set) override;

 private:
  Keypoints2DRecording recording_;
  ReplayClock clock_;
};

}  // namespace quorvel
