// Replays a recorded images folder (metadata.json "quorvel-images/1" and one JPEG per frame and
// camera) as frame sets, reading the images lazily, one set per call, paced and looped by a
// ReplayClock. Set times are playback times: 0 for the first frame, the recorded distances
// after it, each pass continuing after the previous one.
//
// Thread safety: everything runs on the owning controller's thread; the base's recorder lock
// is taken only while a delivered set feeds an attached recorder.
#pragma once

#include "capture/IInputHandler.h"
#include "capture/ReplayClock.h"
#include "core/CameraData.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace quorvel {

struct ImageRecording {
  std::filesystem::path folder;
  std::vector<CameraData> cameras;
  std::vector<std::int64_t> frame_times_ms;
  // Per frame the recorded per-camera times, as many as the file lists.
  std::vector<std::vector<std::int64_t>> camera_times_ms;
};

// Reads folder/metadata.json. Throws "cannot find config file: <path>" (no metadata.json),
// "<folder> is not a recording this version replays: it has no capture times (record it
// again)" (another tag or none), "<folder> holds no frames", the clock's refusal of a time too
// far from the first, and the JSON library's errors for missing keys or wrong types.
ImageRecording ReadImagesMetadata(const std::filesystem::path& folder);

class InputReplayer final : public IInputHandler {
 public:
  InputReplayer(ImageRecording recording,
                bool loop,
                bool paced,
                ReplayStopTest stop_requested = {});

  // The next frame set; nothing once a non-looping replay ended, when the stop test ended the
  // wait, or when an image of the frame could not be read (logged "[InputReplayer] Failed to
  // read <path>"; the frame is skipped).
  std::optional<FrameSet> NextFrameSet() override;
  bool IsSelfPaced() override { return clock_.IsPaced(); }
  bool HasImages() override { return true; }
  // Exactly one non-empty image per camera.
  bool IsComplete(const FrameSet& frame_set) override;

 private:
  ImageRecording recording_;
  ReplayClock clock_;
};

}  // namespace quorvel
