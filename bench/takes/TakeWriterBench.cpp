// The take writer's work on the capture tick: one frame of 4 cameras with 3 people, each with
// a body and both hands, handed to the 2D keypoint cache.
#include "takes/TakeWriter.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace quorvel;

// Boxes, bodies, hands and actor ids get one entry per camera and, inside it, one per person, all
// in the same order, so camera c and person p select matching data in each list.
Keypoints2DFrame BusyFrame(int cameras, int people) {
  Keypoints2DFrame kp;
  kp.actor_count = static_cast<std::uint64_t>(people);
  for (int c = 0; c < cameras; ++c) {
    kp.boxes.emplace_back();
    kp.body.emplace_back();
    kp.hands.emplace_back();
    kp.actors.emplace_back();
    for (int p = 0; p < people; ++p) {
      // Every coordinate derives from this base, so the frame is the same on each run. Person 2
      // seen by camera 3 starts at 200 + 21.369 = 221.369.
      const float base = 100.0f * static_cast<float>(p) + 7.123f * static_cast<float>(c);
      kp.boxes.back().push_back({base, base + 1.5f, base + 180.25f, base + 410.75f});
      std::vector<Keypoint2D> body(kBodyKeypointCount);
      for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = {base + 3.1415f * static_cast<float>(i),
                   base + 2.718f * static_cast<float>(i),
                   0.87654f};
      }
      kp.body.back().push_back(body);
      HandKeypoints2D hands;
      for (std::size_t i = 0; i < kHandKeypointCount; ++i) {
        hands.left.push_back({base + 0.577f * static_cast<float>(i), base - 1.414f, 0.654321f});
        hands.right.push_back({base - 0.577f * static_cast<float>(i), base + 1.732f, 0.456789f});
      }
      kp.hands.back().push_back(hands);
      kp.actors.back().push_back(p);
    }
  }
  return kp;
}

void BM_TakeWriterWriteKeypoints2D(benchmark::State& state) {
  const std::filesystem::path takes = std::filesystem::temp_directory_path() /
                                      ("quorvel-take-writer-bench-" + std::to_string(::getpid()));
  const std::vector<CameraData> cameras(4);
  std::vector<TakeActorInfo> actors(3);
  FrameContext frame;
  frame.keypoints2d = BusyFrame(4, 3);
  FrameSet set;
  set.cam_ts_ms = {0, 1, 2, 3};
  {
    // The inner scope destroys the writer before the size of its file is read and the folder
    // removed. The four cameras and three actors match the counts given to BusyFrame.
    TakeWriter writer(takes, "T001", {}, AppConfig(), cameras, actors, {{"type", "live"}});
    for (auto _ : state) {
      // Only the set's time moves on, by about one frame at 30 fps; the keypoints stay the same,
      // so the work per iteration is even.
      set.ts_ms += 33;
      writer.WriteKeypoints2D(set, frame, "capturing");
    }
  }
  // An average in whole bytes, since the division is between integers. The maximum with 1 keeps
  // the divisor from being zero.
  state.counters["bytes_per_frame"] = static_cast<double>(
      std::filesystem::file_size(takes / "T001" / "keypoints2d" / "frames.jsonl") /
      std::max<std::uint64_t>(1, state.iterations()));
  std::error_code ignored;
  // The library may call this function several times while it settles the iteration count, so each
  // call clears its folder for the next.
  std::filesystem::remove_all(takes, ignored);
}
BENCHMARK(BM_TakeWriterWriteKeypoints2D)->Unit(benchmark::kMicrosecond);

}  // namespace
