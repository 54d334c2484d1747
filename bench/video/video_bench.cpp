// The worker's share of a video render at 1920 × 1080, 30 frames a second, on rendered-like
// frames: WriteFrame (conversion, encoding, muxing) on one pinned processor with one encoder
// thread and with the product's four, RgbToI420 alone, DrawDepthFrame, DrawPoseFrame of three
// characters and a PNG frame job. Frames per second are reported as items per second.
#include "support/VideoFrames.h"
#include "video/ControlFrames.h"
#include "video/FrameJobs.h"
#include "video/Mp4VideoWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace quorvel;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Built on the first call and kept for the process. WriteFrames and BM_RgbToI420 fetch the
// pictures before their loops, so making them is not timed there.
const std::vector<std::vector<std::uint8_t>>& Frames() {
  static const auto frames = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 30; ++i) out.push_back(testing::FloorAndSkyFrame(kWidth, kHeight, i));
    return out;
  }();
  return frames;
}

// The process id keeps two benchmark runs at the same time from writing to one file.
std::filesystem::path BenchFile(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("quorvel-video-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Keeps the calling thread (and the threads it starts) on one processor while alive.
class PinnedToOneCpu {
 public:
  // Saves the old mask, then pins to the lowest processor that mask allows: with 2 and 3 allowed,
  // it takes 2. Choosing from the old mask matters where processor 0 is not allowed. Threads
  // started later inherit the pin, so it must be in place before the encoder opens.
  PinnedToOneCpu() {
    sched_getaffinity(0, sizeof(old_), &old_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof(one), &one);
  }
  // Restores the calling thread alone; a thread started while pinned keeps its own mask.
  ~PinnedToOneCpu() { sched_setaffinity(0, sizeof(old_), &old_); }

 private:
  cpu_set_t old_;
};

// Loading the codec, opening the file and finishing it lie outside the loop, so only WriteFrame is
// timed.
void WriteFrames(benchmark::State& state, int encoder_threads) {
  const auto codec = std::make_shared<const OpenH264>(LoadOpenH264({}, DefaultCodecSource()));
  const std::filesystem::path file = BenchFile("write.mp4");
  const auto& frames = Frames();
  Mp4VideoWriter writer;
  writer.Open(codec, file, kWidth, kHeight, 30, encoder_threads);
  std::size_t i = 0;
  // Goes round the 30 pictures: the 31st write uses picture 0 again.
  for (auto _ : state) writer.WriteFrame(frames[i++ % frames.size()].data());
  writer.Finish();
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(file);
}

void BM_WriteFramePinnedOneThread(benchmark::State& state) {
  PinnedToOneCpu pinned;
  WriteFrames(state, 1);
}
BENCHMARK(BM_WriteFramePinnedOneThread)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_WriteFrameFourThreads(benchmark::State& state) { WriteFrames(state, 4); }
// Wall time is needed here, since the calling thread's processor time would leave out the encoder
// threads and overstate the rate.
BENCHMARK(BM_WriteFrameFourThreads)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_RgbToI420(benchmark::State& state) {
  const auto& rgb = Frames()[0];
  // One byte of Y per pixel plus U and V at a quarter of that each: 1920 × 1080 × 3 / 2 =
  // 3,110,400 bytes.
  std::vector<std::uint8_t> yuv(static_cast<std::size_t>(kWidth) * kHeight * 3 / 2);
  std::uint8_t* y = yuv.data();
  for (auto _ : state) {
    // The planes lie one after another: Y at 0, U at 2,073,600 and V a quarter plane later at
    // 2,592,000.
    RgbToI420(rgb.data(), kWidth, kHeight, y, y + kWidth * kHeight, y + kWidth * kHeight * 5 / 4);
    benchmark::DoNotOptimize(yuv.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RgbToI420)->Unit(benchmark::kMillisecond);

void BM_DrawDepthFrame(benchmark::State& state) {
  std::vector<float> depth(static_cast<std::size_t>(kWidth) * kHeight, 1.0f);
  // The first third, 360 whole rows, stays at 1.0. Below it each row is a ramp from 0.2 to just
  // under 0.9, with 0.55 at x = 960.
  for (std::size_t i = depth.size() / 3; i < depth.size(); ++i)
    depth[i] = 0.2f + 0.7f * (i % kWidth) / kWidth;
  for (auto _ : state) benchmark::DoNotOptimize(DrawDepthFrame(depth, kWidth, kHeight));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawDepthFrame)->Unit(benchmark::kMillisecond);

std::vector<PixelKeypoints> ThreeCharacters() {
  std::vector<PixelKeypoints> sets;
  // The characters stand at x = 400, 900 and 1400. With the offsets below they span x from 260 to
  // 1540 and y from 240 to 940, so no keypoint falls outside the picture.
  for (int c = 0; c < 3; ++c) {
    PixelKeypoints set;
    const double x = 400 + 500 * c;
    const double points[18][2] = {{0, -300},
                                  {0, -220},
                                  {-80, -215},
                                  {-120, -100},
                                  {-140, 0},
                                  {80, -215},
                                  {120, -100},
                                  {140, 0},
                                  {-50, 20},
                                  {-55, 200},
                                  {-60, 380},
                                  {50, 20},
                                  {55, 200},
                                  {60, 380},
                                  {-20, -320},
                                  {20, -320},
                                  {-45, -305},
                                  {45, -305}};
    for (int k = 0; k < 18; ++k) set[k] = Eigen::Vector2d(x + points[k][0], 560 + points[k][1]);
    sets.push_back(set);
  }
  return sets;
}

void BM_DrawPoseFrameThreeCharacters(benchmark::State& state) {
  const auto sets = ThreeCharacters();
  for (auto _ : state) benchmark::DoNotOptimize(DrawPoseFrame(sets, kWidth, kHeight));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawPoseFrameThreeCharacters)->Unit(benchmark::kMillisecond);

void BM_PngFrameJob(benchmark::State& state) {
  const std::filesystem::path file = BenchFile("frame.png");
  // The trailing call runs the job, so each iteration times building the producer and the job as
  // well as running it, over the same file.
  for (auto _ : state) PngFrameJob(file, VideoFrameProducer(Frames()[0]), kWidth, kHeight)();
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(file);
}
BENCHMARK(BM_PngFrameJob)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
