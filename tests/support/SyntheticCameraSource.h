// Cameras for tests on machines without any: a camera source whose devices serve MJPEG frames
// (the studio's pictures, see StudioMjpegFrames, or any image sequence, see MjpegFrames) at a
// set rate and phase, with jitter, and which a test can stall, unplug and plug in again, make
// refuse sizes or send corrupt payloads. Frames are stamped with the host's steady clock, or with
// an injected clock when a test needs exact times.
//
// Thread safety: ListDevices and Open, the streams' reads (each stream on one thread) and the
// controls (Stall, Unplug, ...) may all be called from different threads at once.
#pragma once

#include "platform/camera/CameraSource.h"
#include "support/SyntheticStudio.h"

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::testing {

using MjpegPayload = std::vector<std::uint8_t>;

struct SyntheticCamera {
  std::string id;  // the device id; its link is "synthetic:" + id
  std::string name = "Synthetic Camera";
  std::string vendor_tag;
  cv::Size size{320, 180};  // the one MJPEG size it offers
  double fps = 30.0;
  double phase_ms = 0.0;   // arrival of frame 0 after the source's start
  double jitter_ms = 0.0;  // each arrival moves by up to this much either way (below half a period)
  std::vector<MjpegPayload> payloads;  // served in turn
};

class SyntheticCameraSource final : public platform::CameraSource {
 public:
  explicit SyntheticCameraSource(std::vector<SyntheticCamera> cameras,
                                 std::function<std::int64_t()> clock = {});
  ~SyntheticCameraSource() override;

  std::vector<platform::CameraDeviceInfo> ListDevices() override;
  std::unique_ptr<platform::CameraStream> Open(const std::string& link,
                                               int width,
                                               int height,
                                               std::string& warning) override;

  // A stalled camera delivers nothing (each read attempt waits 100 ms) until released.
  void Stall(const std::string& id, bool stalled);
  // An unplugged camera is not listed, cannot be opened, and its open streams end.
  void Unplug(const std::string& id);
  void Replug(const std::string& id);
  // While set, the camera's payloads are corrupt (they never decode).
  void Corrupt(const std::string& id, bool corrupt);

  // From now on (for streams opened after the call) the cameras are stepped by the test rather
  // than by the clock: frame k is served once Release has let it through, as soon as asked
  // for (by the first camera, the master of the frame sets, once every other camera has served
  // it), and stamped `origin_ms` plus its due time (phase, k periods and jitter, rounded up to
  // whole milliseconds). The frames' times are then those of cameras at their rate whatever
  // the machine's speed, and a test can let each frame through once the last was used.
  void Step(std::int64_t origin_ms);
  // Stepped cameras serve the frames before `frames` (0 to frames - 1).
  void Release(std::int64_t frames);

  // Streams alive now (opened and not yet destroyed).
  int OpenStreams() const { return open_streams_->load(); }
  // Successful opens of one camera so far.
  int OpenCount(const std::string& id);
  // Read attempts that found the camera stalled so far (each waits 100 ms).
  int StalledAttempts(const std::string& id);

  struct CameraState;
  // The test's stepping of the cameras (shared with their streams).
  struct Stepping {
    // Set by Step before any stepped stream is opened, then only read.
    std::string master;
    std::vector<std::shared_ptr<CameraState>> cameras;
    std::atomic<bool> stepped{false};
    std::atomic<std::int64_t> origin_ms{0};
    std::atomic<std::int64_t> released{0};
  };

 private:
  CameraState& State(const std::string& id);

  std::chrono::steady_clock::time_point origin_;
  std::function<std::int64_t()> clock_;
  std::map<std::string, std::shared_ptr<CameraState>> cameras_;  // fixed after construction
  std::vector<std::string> order_;
  std::shared_ptr<std::atomic<int>> open_streams_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Stepping> stepping_ = std::make_shared<Stepping>();
};

// The MJPEG picture of any BGR or one-channel image (made BGR first), as a camera sends it:
// JPEG quality 90.
MjpegPayload MjpegPicture(const cv::Mat& image);
// The MJPEG pictures of an image sequence, in order: a camera's payloads.
std::vector<MjpegPayload> MjpegFrames(const std::vector<cv::Mat>& images);

// Per camera of the studio, the MJPEG pictures of its frames 0 to count - 1 (StudioImages,
// scaled to `size`, JPEG quality 90).
std::vector<std::vector<MjpegPayload>> StudioMjpegFrames(const SyntheticStudio& studio,
                                                         int count,
                                                         cv::Size size);

}  // namespace quorvel::testing
