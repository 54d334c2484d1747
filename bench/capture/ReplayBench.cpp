// Loading a 2D keypoint cache for replay, which happens on the controller's thread before the
// first replayed frame: time and resident memory per 1,000 frames of 4 cameras with 3 people,
// each with a body and both hands.
#include "capture/KeypointReplayer.h"
#include "takes/Keypoints2DCacheWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>

namespace {

using namespace quorvel;

constexpr int kFrames = 1000;

// Reads the process's resident size from the kernel's status text, which gives it in kB: for
// "VmRSS: 204800 kB", stod skips the blanks, stops at the unit and yields 204800, returned as 200
// MiB. The result is 0 when no such line is found.
double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

std::filesystem::path WriteBusyCache() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quorvel-replay-bench-" + std::to_string(::getpid()));
  Keypoints2DFrame kp;
  kp.actor_count = 3;
  for (int c = 0; c < 4; ++c) {
    kp.boxes.emplace_back();
    kp.body.emplace_back();
    kp.hands.emplace_back();
    kp.actors.emplace_back();
    for (int p = 0; p < 3; ++p) {
      // Spreads the values by person and camera: person 2 in camera 3 gets 200 + 21.369 = 221.369.
      const float base = 100.0f * static_cast<float>(p) + 7.123f * static_cast<float>(c);
      kp.boxes.back().push_back({base, base + 1.5f, base + 180.25f, base + 410.75f});
      kp.body.back().emplace_back(kBodyKeypointCount, Keypoint2D{base + 3.1415f, base, 0.87654f});
      HandKeypoints2D hands;
      hands.left.assign(kHandKeypointCount, {base + 0.577f, base - 1.414f, 0.654321f});
      hands.right.assign(kHandKeypointCount, {base - 0.577f, base + 1.732f, 0.456789f});
      kp.hands.back().push_back(hands);
      kp.actors.back().push_back(p);
    }
  }
  Keypoints2DCacheWriter writer(folder, std::vector<CameraData>(4), 30.0f, {{"take", "T001"}}, 3);
  for (int f = 0; f < kFrames; ++f) {
    // Every frame repeats the same keypoints; only the index and the times move on, up to 999 * 33
    // = 32967 ms.
    const std::int64_t t = f * 33;
    writer.WriteFrame(f, t, kp, {{"cam_ts_ms", {t, t + 1, t + 2, t + 3}}, {"state", "capturing"}});
  }
  // The writer is local, so it is destroyed on return, before the caller loads the folder.
  return folder;
}

void BM_LoadKeypoints2DCache1000Frames(benchmark::State& state) {
  const std::filesystem::path folder = WriteBusyCache();
  double resident_mib = 0.0;
  for (auto _ : state) {
    // Gives freed heap pages back to the system. Otherwise the load could reuse memory left by the
    // previous iteration's recording, and the growth would come out too small.
    malloc_trim(0);
    const double before = ResidentMiB();
    Keypoints2DRecording recording = LoadKeypoints2DCache(folder);
    // Must be read while the recording is still alive; the largest growth of all iterations is
    // kept.
    resident_mib = std::max(resident_mib, ResidentMiB() - before);
    benchmark::DoNotOptimize(recording);
  }
  state.counters["held_MiB_per_1000_frames"] = resident_mib;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LoadKeypoints2DCache1000Frames)->Unit(benchmark::kMillisecond);

}  // namespace
