// Costs of live capture. Per camera at 1280x720: decoding one MJPEG frame and undistorting it
// (both on the camera's own thread; "cores_for_4_cameras_at_30fps" is the share of cores that
// four cameras at 30 fps keep busy). Per set: the work done under the camera locks for four
// cameras. The image recorder: images per second of one writer, and how long the capture
// controller's tick stalls when the writers' queue is full.
#include "capture/FrameSetBuilder.h"
#include "capture/FrameUndistorter.h"
#include "platform/camera/DecodeMjpeg.h"
#include "support/StudioImages.h"
#include "support/SyntheticStudio.h"
#include "takes/ImageWriterPool.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <unistd.h>

namespace quorvel {
namespace {

constexpr double kFourCamerasAt30Fps = 4 * 30.0;

// A studio picture with sensor-like noise, so that its JPEG is as large as a webcam's
// (about 150 KB at 1280x720).
const cv::Mat& Frame() {
  static const cv::Mat frame = [] {
    testing::StudioBuilder builder;
    builder.Cameras(2).Frames(1).AddPerson({});
    const testing::SyntheticStudio studio = builder.Build();
    cv::Mat image = testing::StudioImages(studio).Draw(studio.Frame(0)).images[0];
    cv::Mat noise(image.size(), CV_8UC3);
    cv::theRNG().state = 7;
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::Mat noisy;
    cv::add(image, noise, noisy, cv::noArray(), CV_8UC3);
    return noisy;
  }();
  return frame;
}

const std::vector<std::uint8_t>& Mjpeg() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> out;
    cv::imencode(".jpg", Frame(), out, {cv::IMWRITE_JPEG_QUALITY, 90});
    return out;
  }();
  return bytes;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A scratch folder for written images, removed when the benchmark ends.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("quorvel-capture-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

CameraData Webcam() {
  CameraData camera;
  camera.id_path = "bench";
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 910, 0, 641, 0, 912, 362, 0, 0, 1);
  camera.intrinsics.D = (cv::Mat_<double>(1, 5) << -0.32, 0.12, 0.001, -0.0005, -0.02);
  return camera;
}

void BM_DecodeMjpeg1280x720(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = Mjpeg();
  for (auto _ : state) {
    cv::Mat image;
    platform::DecodeMjpeg(bytes.data(), bytes.size(), image);
    benchmark::DoNotOptimize(image.data);
  }
  state.counters["frame_kb"] = static_cast<double>(bytes.size()) / 1024.0;
}
BENCHMARK(BM_DecodeMjpeg1280x720)->Unit(benchmark::kMillisecond);

void BM_Undistort1280x720(benchmark::State& state) {
  FrameUndistorter undistorter;
  const CameraData camera = Webcam();
  cv::Mat frame = Frame().clone();
  undistorter.Apply(camera, frame);  // builds the maps once
  for (auto _ : state) {
    frame = Frame().clone();
    undistorter.Apply(camera, frame);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_Undistort1280x720)->Unit(benchmark::kMillisecond);

// Decode and undistortion together, as one camera's thread does per frame.
void BM_CameraFrame1280x720(benchmark::State& state) {
  FrameUndistorter undistorter;
  const CameraData camera = Webcam();
  const std::vector<std::uint8_t>& bytes = Mjpeg();
  const double cpu_start_s = ThreadCpuSeconds();
  for (auto _ : state) {
    cv::Mat image;
    platform::DecodeMjpeg(bytes.data(), bytes.size(), image);
    undistorter.Apply(camera, image);
    benchmark::DoNotOptimize(image.data);
  }
  const double cpu_s = ThreadCpuSeconds() - cpu_start_s;
  // CPU seconds per frame times the frames per second of four cameras.
  state.counters["cores_for_4_cameras_at_30fps"] =
      cpu_s / static_cast<double>(state.iterations()) * kFourCamerasAt30Fps;
}
BENCHMARK(BM_CameraFrame1280x720)->Unit(benchmark::kMillisecond);

// What the set builder does while it holds all four camera locks: the queue snapshot, the
// choice and the deep copies of the four images.
void BM_BuildFourCameraSet(benchmark::State& state) {
  std::vector<std::deque<std::pair<std::int64_t, cv::Mat>>> queues(4);
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 3; ++k) queues[c].push_back({k * 33 + c * 3, Frame()});
  }
  for (auto _ : state) {
    QueueTimes times(queues.size());
    for (std::size_t c = 0; c < queues.size(); ++c) {
      for (const auto& entry : queues[c]) times[c].push_back(entry.first);
    }
    const FrameChoice choice = ChooseFrames(times, false);
    std::vector<cv::Mat> images;
    for (std::size_t c = 0; c < choice.entries.size(); ++c) {
      images.push_back(queues[c][choice.entries[c]].second.clone());
    }
    benchmark::DoNotOptimize(images.data());
  }
}
BENCHMARK(BM_BuildFourCameraSet)->Unit(benchmark::kMicrosecond);

// One writer encoding 1280x720 frames to JPEG files. "images_per_writer_cpu_second" counts the
// writer thread's own CPU time, which a loaded machine does not inflate.
void BM_RecorderImagesPerWriter(benchmark::State& state) {
  const ScratchFolder dir;
  constexpr int kImages = 30;
  double write_cpu_s = 0.0;  // only the one writer thread adds to it
  const ImageWriteFunction timed_write = [&](const std::string& path, const cv::Mat& image) {
    const double start_s = ThreadCpuSeconds();
    const bool written = WriteImageFile(path, image);
    write_cpu_s += ThreadCpuSeconds() - start_s;
    return written;
  };
  for (auto _ : state) {
    ImageWriterPool pool(1, kImages, timed_write);
    for (int i = 0; i < kImages; ++i) {
      pool.Enqueue((dir / (std::to_string(i) + ".jpg")).string(), Frame());
    }
    pool.Stop();
  }
  const double images = static_cast<double>(kImages) * static_cast<double>(state.iterations());
  state.counters["images_per_second"] = benchmark::Counter(images, benchmark::Counter::kIsRate);
  state.counters["images_per_writer_cpu_second"] = images / write_cpu_s;
}
BENCHMARK(BM_RecorderImagesPerWriter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tick's stall per camera image when the queue is full: a set of four images enqueued into
// a full pool of 8 writers waits for four writers to take a task each.
void BM_TickStallWithAFullQueue(benchmark::State& state) {
  const ScratchFolder dir;
  ImageWriterPool pool(8, 4 * 90);
  int index = 0;
  for (int i = 0; i < 4 * 90; ++i) {
    pool.Enqueue((dir / (std::to_string(index++ % 64) + ".jpg")).string(), Frame());
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < 4; ++c) {
      pool.Enqueue((dir / (std::to_string(index++ % 64) + ".jpg")).string(), Frame());
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  pool.Stop();
}
BENCHMARK(BM_TickStallWithAFullQueue)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace quorvel
