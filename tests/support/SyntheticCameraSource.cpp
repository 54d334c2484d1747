/*
 * Plays MJPEG payloads the way live cameras would, for tests without hardware. The source keeps
 * one shared state per camera; Open hands it to a stream, whose ReadOnce picks the next frame,
 * waits for it and decodes it. Pacing comes either from due times counted from the source's start
 * or, for streams opened after Step, from Release and the other cameras' progress. Tests steer
 * running streams through flags and counters guarded by the state's mutex, while the stepping
 * counters are atomics polled without it.
 */
#include "support/SyntheticCameraSource.h"

#include "platform/camera/CameraClock.h"
#include "platform/camera/DecodeMjpeg.h"
#include "support/StudioImages.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

// Shared by the source and the camera's streams. `mutex` guards the flags and counters; `camera`
// is set before the state is shared and then only read, so streams use it unlocked.
struct SyntheticCameraSource::CameraState {
  SyntheticCamera camera;
  std::mutex mutex;
  std::condition_variable changed;
  bool stalled = false;
  bool unplugged = false;
  bool corrupt = false;
  int unplugs = 0;  // streams opened before the last unplug have ended
  int opens = 0;
  int stalled_attempts = 0;             // read attempts that found the camera stalled
  std::atomic<std::int64_t> served{0};  // stepped: the frames served so far
};

namespace {

constexpr std::chrono::milliseconds kAttemptWait{100};
const std::string kLinkPrefix = "synthetic:";

class SyntheticStream final : public platform::CameraStream {
 public:
  SyntheticStream(std::shared_ptr<SyntheticCameraSource::CameraState> state,
                  std::chrono::steady_clock::time_point origin,
                  std::function<std::int64_t()> clock,
                  std::shared_ptr<std::atomic<int>> open_streams,
                  int unplugs,
                  std::shared_ptr<SyntheticCameraSource::Stepping> stepping)
      : state_(std::move(state)),
        origin_(origin),
        clock_(std::move(clock)),
        open_streams_(std::move(open_streams)),
        unplugs_(unplugs),
        stepping_(stepping->stepped.load() ? std::move(stepping) : nullptr) {
    // Whether the stream is stepped was settled just above, once: a later Step does not change a
    // stream already open.
    ++*open_streams_;
    // Start with the first frame still to come.
    const auto now = std::chrono::steady_clock::now();
    while (!stepping_ && Due(next_) < now) ++next_;
  }
  ~SyntheticStream() override { --*open_streams_; }

  // Waits in two stages: a stepped stream first polls for its turn, then both kinds check for
  // unplugging and stalling under the lock. `next_` advances only when a frame is taken or passes
  // during a stall, so an attempt that merely times out retries the same frame.
  platform::ReadAttempt ReadOnce(cv::Mat& image, std::int64_t& time_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + kAttemptWait;
    if (stepping_) {
      // A stepped camera serves its next frame as soon as it is let through; the first camera
      // (the master of the frame sets) only once every other camera has served that frame.
      const auto waits = [this] {
        // Release(3) lets frames 0, 1 and 2 through: frame 3 still waits, as 3 >= 3.
        if (next_ >= stepping_->released.load()) return true;
        if (state_->camera.id != stepping_->master) return false;
        for (const auto& other : stepping_->cameras) {
          // `served` is a count, so frame 4 is done once it reaches 5; the master holds frame 4
          // while another camera's count is 4 or less.
          if (other.get() != state_.get() && other->served.load() <= next_) return true;
        }
        return false;
      };
      while (waits()) {
        if (std::chrono::steady_clock::now() >= deadline) return platform::ReadAttempt::kNothing;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // A stepped frame that got this far is due at once, so the wait below does not delay it.
    const auto due = stepping_ ? std::chrono::steady_clock::now() : Due(next_);
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto gone = [this] { return state_->unplugs != unplugs_; };
    if (gone()) return platform::ReadAttempt::kGone;
    const bool stalled = state_->stalled;
    // Only an unplug ends this wait early. A stall set or lifted meanwhile wakes the thread, but
    // the predicate sends it back to waiting, and the flag is read again afterwards.
    state_->changed.wait_until(lock, stalled ? deadline : std::min(due, deadline), gone);
    if (gone()) return platform::ReadAttempt::kGone;
    if (stalled || state_->stalled) {
      ++state_->stalled_attempts;
      // A stalled camera lets its frames pass unseen.
      while (Due(next_) <= std::chrono::steady_clock::now()) ++next_;
      return platform::ReadAttempt::kNothing;
    }
    // The frame lies beyond this attempt. At 5 frames a second frames are 200 ms apart, so some
    // 100 ms attempts end here.
    if (due > deadline) return platform::ReadAttempt::kNothing;
    const bool corrupt = state_->corrupt;
    // Decoding runs unlocked so that the test's controls need not wait for it; `corrupt` was
    // copied for that reason.
    lock.unlock();

    const std::vector<MjpegPayload>& payloads = state_->camera.payloads;
    const MjpegPayload& payload = payloads[static_cast<std::size_t>(next_) % payloads.size()];
    if (stepping_) {
      // Rounded up to whole milliseconds: with origin 1000, 30 fps and no phase or jitter, frame 1
      // is due at 33.3 ms and stamped 1034.
      time_ms = stepping_->origin_ms.load() + static_cast<std::int64_t>(std::ceil(DueMs(next_)));
      // Stored before decoding, so a frame that fails to decode still lets the master go on.
      state_->served.store(next_ + 1);
    } else {
      time_ms = clock_ ? clock_() : platform::SteadyClockMilliseconds();
    }
    ++next_;
    // Emptied first, so the final check cannot mistake the caller's previous picture for this
    // frame.
    image.release();
    if (corrupt) {
      // The frame's markers with its middle scrambled: decoding fails.
      MjpegPayload broken(payload.size(), 0x5A);
      // The first and last two bytes are JPEG's start and end markers; the payload must hold at
      // least two bytes.
      std::copy_n(payload.begin(), 2, broken.begin());
      std::copy_n(payload.end() - 2, 2, broken.end() - 2);
      platform::DecodeMjpeg(broken.data(), broken.size(), image);
    } else {
      platform::DecodeMjpeg(payload.data(), payload.size(), image);
    }
    // `next_` has already moved on, so a frame that does not decode is lost, not retried.
    return image.empty() ? platform::ReadAttempt::kNothing : platform::ReadAttempt::kFrame;
  }

 private:
  // When the frame is due after the source's start, milliseconds.
  double DueMs(std::int64_t frame) const {
    const SyntheticCamera& camera = state_->camera;
    const double period_ms = 1000.0 / camera.fps;
    double jitter = 0.0;
    if (camera.jitter_ms > 0.0) {
      // A fixed pseudo-random offset per camera and frame, in [-jitter, jitter].
      const std::size_t hash = std::hash<std::string>()(camera.id + "#" + std::to_string(frame));
      // The remainder 0 to 2000 maps to -1 to 1: with 4 ms of jitter a remainder of 500 gives 4 *
      // (0.5 - 1) = -2 ms.
      jitter = camera.jitter_ms * (static_cast<double>(hash % 2001) / 1000.0 - 1.0);
    }
    return camera.phase_ms + static_cast<double>(frame) * period_ms + jitter;
  }
  std::chrono::steady_clock::time_point Due(std::int64_t frame) const {
    return origin_ + std::chrono::microseconds(static_cast<std::int64_t>(DueMs(frame) * 1000.0));
  }

  std::shared_ptr<SyntheticCameraSource::CameraState> state_;
  std::chrono::steady_clock::time_point origin_;
  std::function<std::int64_t()> clock_;
  std::shared_ptr<std::atomic<int>> open_streams_;
  // The camera's unplug count at opening. Opened at 0, the stream is gone once the count is 1, and
  // stays gone after Replug.
  int unplugs_ = 0;
  std::shared_ptr<SyntheticCameraSource::Stepping> stepping_;  // null: paced by the clock
  // Counts from the source's start, not from the opening: a clock-paced stream skips the frames
  // already past, a stepped one begins at 0.
  std::int64_t next_ = 0;
};

}  // namespace

// One origin serves all cameras, which makes their phases comparable.
SyntheticCameraSource::SyntheticCameraSource(std::vector<SyntheticCamera> cameras,
                                             std::function<std::int64_t()> clock)
    : origin_(std::chrono::steady_clock::now()), clock_(std::move(clock)) {
  for (SyntheticCamera& camera : cameras) {
    if (camera.payloads.empty()) throw std::invalid_argument("synthetic camera without frames");
    // Below half a period, neighbouring frames cannot swap due times. At 30 fps (33.3 ms) a jitter
    // of 16 ms passes and 17 ms is refused.
    if (camera.jitter_ms * 2.0 >= 1000.0 / camera.fps) {
      throw std::invalid_argument("synthetic camera jitter of half a period or more");
    }
    auto state = std::make_shared<CameraState>();
    // Copied before `camera` is moved from; the id is still needed twice.
    const std::string id = camera.id;
    state->camera = std::move(camera);
    order_.push_back(id);
    cameras_[id] = std::move(state);
  }
}

// Open streams hold their own shares of the camera state, the stepping and the open count, so they
// may outlive the source.
SyntheticCameraSource::~SyntheticCameraSource() = default;

// Needs no lock, as the map is fixed after construction; an unknown id throws.
SyntheticCameraSource::CameraState& SyntheticCameraSource::State(const std::string& id) {
  const auto it = cameras_.find(id);
  if (it == cameras_.end()) throw std::invalid_argument("no synthetic camera " + id);
  return *it->second;
}

std::vector<platform::CameraDeviceInfo> SyntheticCameraSource::ListDevices() {
  std::vector<platform::CameraDeviceInfo> devices;
  // Follows the order given to the constructor, not the map's sorted ids.
  for (const std::string& id : order_) {
    CameraState& state = *cameras_.at(id);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.unplugged) continue;
    devices.push_back({id, kLinkPrefix + id, state.camera.name, state.camera.vendor_tag});
  }
  return devices;
}

std::unique_ptr<platform::CameraStream> SyntheticCameraSource::Open(const std::string& link,
                                                                    int width,
                                                                    int height,
                                                                    std::string& warning) {
  warning.clear();
  const std::string id = link.rfind(kLinkPrefix, 0) == 0 ? link.substr(kLinkPrefix.size()) : "";
  const auto it = cameras_.find(id);
  if (it == cameras_.end()) {
    warning = "cannot open " + link + ": no such device";
    return nullptr;
  }
  CameraState& state = *it->second;
  // The unplugged check and the copy of `unplugs` share one lock, so a concurrent Unplug either
  // refuses this open or ends the new stream.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.unplugged) {
    warning = "cannot open " + link + ": no such device";
    return nullptr;
  }
  if (state.camera.size != cv::Size(width, height)) {
    warning = "camera does not support " + std::to_string(width) + "x" + std::to_string(height) +
              " MJPEG";
    return nullptr;
  }
  ++state.opens;
  return std::make_unique<SyntheticStream>(
      it->second, origin_, clock_, open_streams_, state.unplugs, stepping_);
}

void SyntheticCameraSource::Step(std::int64_t origin_ms) {
  if (!order_.empty()) stepping_->master = order_.front();
  for (const std::string& id : order_) stepping_->cameras.push_back(cameras_.at(id));
  stepping_->origin_ms.store(origin_ms);
  // Set last: a thread that sees `stepped` true also sees the master, cameras and origin written
  // before it.
  stepping_->stepped.store(true);
}

// Only ever raises the limit: Release(5) followed by Release(3) leaves 5. A failed exchange
// reloads `released`, so concurrent calls end at the highest value.
void SyntheticCameraSource::Release(std::int64_t frames) {
  std::int64_t released = stepping_->released.load();
  while (frames > released && !stepping_->released.compare_exchange_weak(released, frames)) {
  }
}

void SyntheticCameraSource::Stall(const std::string& id, bool stalled) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stalled = stalled;
  state.changed.notify_all();
}

void SyntheticCameraSource::Unplug(const std::string& id) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.unplugged = true;
  // The flag refuses new opens, while the count ends the streams already open.
  ++state.unplugs;
  state.changed.notify_all();
}

void SyntheticCameraSource::Replug(const std::string& id) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  // The unplug count stays as it is, so streams from before the unplug do not come back to life.
  state.unplugged = false;
}

void SyntheticCameraSource::Corrupt(const std::string& id, bool corrupt) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.corrupt = corrupt;
}

int SyntheticCameraSource::OpenCount(const std::string& id) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.opens;
}

int SyntheticCameraSource::StalledAttempts(const std::string& id) {
  CameraState& state = State(id);
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.stalled_attempts;
}

MjpegPayload MjpegPicture(const cv::Mat& image) {
  cv::Mat colour = image;
  // The conversion needs a three-channel buffer of its own, so the caller's grey image stays
  // unchanged.
  if (image.channels() == 1) cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
  MjpegPayload bytes;
  cv::imencode(".jpg", colour, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
  return bytes;
}

std::vector<MjpegPayload> MjpegFrames(const std::vector<cv::Mat>& images) {
  std::vector<MjpegPayload> payloads;
  payloads.reserve(images.size());
  for (const cv::Mat& image : images) payloads.push_back(MjpegPicture(image));
  return payloads;
}

std::vector<std::vector<MjpegPayload>> StudioMjpegFrames(const SyntheticStudio& studio,
                                                         int count,
                                                         cv::Size size) {
  const StudioImages images(studio);
  // Indexed by camera, then frame, although the studio is drawn frame by frame.
  std::vector<std::vector<MjpegPayload>> out(studio.Cameras().size());
  for (int frame = 0; frame < count; ++frame) {
    const StudioImageFrame pictures = images.Draw(studio.Frame(frame));
    for (std::size_t c = 0; c < pictures.images.size(); ++c) {
      cv::Mat scaled;
      cv::resize(pictures.images[c], scaled, size, 0, 0, cv::INTER_AREA);
      out[c].push_back(MjpegPicture(scaled));
    }
  }
  return out;
}

}  // namespace quorvel::testing
