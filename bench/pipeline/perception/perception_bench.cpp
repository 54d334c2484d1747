// Cost of the live perception of one frame set: 4 cameras at 1280x720 with 3 people each.
// Pre-processing (letterbox, crops), the network runs and decoding are timed apart; the sum
// outside the runs is the perception code's own share of a frame set.
//
// The small test networks stand in for real ones by default; QUORVEL_BENCH_DETECTOR and
// QUORVEL_BENCH_POSE name other model folders (for example real RTMDet and RTMW exports).
#include "pipeline/perception/OrtPersonDetector.h"
#include "pipeline/perception/OrtPoseEstimator.h"
#include "pipeline/perception/PersonDetectionStage.h"
#include "support/SyntheticPeople.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

// kCameras is both the number of images drawn and the batch size passed to RunInput, so the images
// and the count given to the network stay equal.
constexpr int kCameras = 4;
constexpr int kPeople = 3;

std::string FolderFromEnv(const char* name, const std::string& fallback) {
  // A variable that is set but empty counts as unset: only a non-empty value replaces the test
  // folder, and it is used as it stands.
  const char* value = std::getenv(name);
  return value && *value ? value : testing::TestModelFolder(fallback);
}

// Everything one frame set needs, made once.
struct FrameSet {
  std::unique_ptr<PersonDetector> detector_owner;
  std::unique_ptr<PoseEstimator> estimator_owner;
  // These point into the two owners above and own nothing. The benchmarks need the concrete types
  // to call the preparation, run and decoding steps one by one.
  OrtPersonDetector* detector = nullptr;
  OrtPoseEstimator* estimator = nullptr;
  std::vector<cv::Mat> images;
  PersonDetections detections;

  FrameSet() {
    const std::string device = "cpu";
    detector_owner =
        MakeOrtPersonDetector(FolderFromEnv("QUORVEL_BENCH_DETECTOR", "detector"), device);
    estimator_owner = MakeOrtPoseEstimator(FolderFromEnv("QUORVEL_BENCH_POSE", "pose"), device);
    detector = dynamic_cast<OrtPersonDetector*>(detector_owner.get());
    estimator = dynamic_cast<OrtPoseEstimator*>(estimator_owner.get());
    const cv::Size size(1280, 720);
    for (int i = 0; i < kCameras; ++i) {
      images.push_back(testing::DrawPeople(size, testing::PlacePeople(size, kPeople, 40 + i)));
    }
    // The boxes of all images go into one flat list, with a count per image to split it again.
    // With 3, 2, 3 and 3 boxes found, counts is {3, 2, 3, 3}, boxes holds 11, and entries 3 and 4
    // belong to the second image. The zero is pushed before the inner loop so that an image
    // without detections still keeps its place.
    for (const auto& boxes : detector->Detect(images)) {
      detections.counts.push_back(0);
      for (const DetectedBox& box : boxes) {
        detections.boxes.push_back({box.x1, box.y1, box.x2, box.y2});
        ++detections.counts.back();
      }
    }
    // Done here, before any timing loop, so that the first timed pose run does not carry start-up
    // cost.
    estimator->WarmUp(images);
  }
};

FrameSet& Shared() {
  // Built on the first call and then reused. Each benchmark calls this before its loop, which
  // keeps model loading and drawing out of the times.
  static FrameSet frame_set;
  return frame_set;
}

void BM_DetectorPrepare(benchmark::State& state) {
  FrameSet& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.detector->PrepareInput(f.images));
}
BENCHMARK(BM_DetectorPrepare)->Unit(benchmark::kMillisecond);

void BM_DetectorRun(benchmark::State& state) {
  FrameSet& f = Shared();
  // RunInput takes only a count and works on the input the detector already holds, so this call
  // must come first. The loop then runs the network on that same input again and again.
  f.detector->PrepareInput(f.images);
  for (auto _ : state) benchmark::DoNotOptimize(f.detector->RunInput(kCameras));
}
BENCHMARK(BM_DetectorRun)->Unit(benchmark::kMillisecond);

void BM_DetectorDecode(benchmark::State& state) {
  FrameSet& f = Shared();
  // Placements and outputs must come from the same prepared images, since Decode reads them
  // together. Both are made once, so only decoding is timed.
  const auto placements = f.detector->PrepareInput(f.images);
  const auto outputs = f.detector->RunInput(kCameras);
  for (auto _ : state) benchmark::DoNotOptimize(f.detector->Decode(f.images, placements, outputs));
}
BENCHMARK(BM_DetectorDecode)->Unit(benchmark::kMillisecond);

void BM_PosePrepare(benchmark::State& state) {
  FrameSet& f = Shared();
  for (auto _ : state) {
    // Planning is inside the loop, so the time covers choosing the crops as well as filling the
    // batch.
    const auto jobs = f.estimator->PlanCrops(f.images, f.detections.boxes, f.detections.counts);
    benchmark::DoNotOptimize(f.estimator->PrepareBatch(f.images, jobs, 0, jobs.size()));
  }
  // The total over the four images, 12 if every drawn person is found once. It depends on the
  // detector model, so compare times only between runs with equal counts.
  state.counters["boxes"] = static_cast<double>(f.detections.boxes.size());
}
BENCHMARK(BM_PosePrepare)->Unit(benchmark::kMillisecond);

void BM_PoseRun(benchmark::State& state) {
  FrameSet& f = Shared();
  const auto jobs = f.estimator->PlanCrops(f.images, f.detections.boxes, f.detections.counts);
  // The range from 0 to jobs.size() puts every crop into one batch. RunBatch gets the size
  // returned here, which is also reported below.
  const int64_t batch = f.estimator->PrepareBatch(f.images, jobs, 0, jobs.size());
  for (auto _ : state) benchmark::DoNotOptimize(f.estimator->RunBatch(batch));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_PoseRun)->Unit(benchmark::kMillisecond);

void BM_PoseDecode(benchmark::State& state) {
  FrameSet& f = Shared();
  const auto jobs = f.estimator->PlanCrops(f.images, f.detections.boxes, f.detections.counts);
  const auto outputs =
      f.estimator->RunBatch(f.estimator->PrepareBatch(f.images, jobs, 0, jobs.size()));
  for (auto _ : state) {
    // Made anew each time so that every decoding starts from empty lists, one per image; this
    // small allocation is part of the time.
    std::vector<std::vector<EstimatedPose>> poses(f.images.size());
    f.estimator->DecodeBatch(outputs, jobs, 0, jobs.size(), poses);
    benchmark::DoNotOptimize(poses);
  }
}
BENCHMARK(BM_PoseDecode)->Unit(benchmark::kMillisecond);

// Everything of a frame set but the two network runs, on the calling thread.
void BM_FrameSetOutsideRuns(benchmark::State& state) {
  FrameSet& f = Shared();
  // Both networks run once here, and the loop decodes these stored outputs. That holds together
  // because images and boxes never change, so the placements and the crops planned in the loop
  // match the ones the outputs were made from.
  const auto placements = f.detector->PrepareInput(f.images);
  const auto det_outputs = f.detector->RunInput(kCameras);
  const auto jobs = f.estimator->PlanCrops(f.images, f.detections.boxes, f.detections.counts);
  const auto pose_outputs =
      f.estimator->RunBatch(f.estimator->PrepareBatch(f.images, jobs, 0, jobs.size()));
  for (auto _ : state) {
    f.detector->PrepareInput(f.images);
    benchmark::DoNotOptimize(f.detector->Decode(f.images, placements, det_outputs));
    const auto planned = f.estimator->PlanCrops(f.images, f.detections.boxes, f.detections.counts);
    f.estimator->PrepareBatch(f.images, planned, 0, planned.size());
    std::vector<std::vector<EstimatedPose>> poses(f.images.size());
    f.estimator->DecodeBatch(pose_outputs, planned, 0, planned.size(), poses);
    benchmark::DoNotOptimize(poses);
  }
}
BENCHMARK(BM_FrameSetOutsideRuns)->Unit(benchmark::kMillisecond);

// The whole frame set as the live pipeline runs it: detection stage, then pose estimation.
void BM_FrameSet(benchmark::State& state) {
  FrameSet& f = Shared();
  // This stage loads a detector of its own and is warmed up before the loop; only the pose
  // estimator is the shared one.
  PersonDetectionStage stage(FolderFromEnv("QUORVEL_BENCH_DETECTOR", "detector"), "cpu");
  WarmUpPersonDetector(stage, f.images);
  for (auto _ : state) {
    // The crops come from this detection, not from the stored f.detections, so the two halves are
    // timed as a chain.
    const PersonDetections detections = stage.Detect(f.images);
    benchmark::DoNotOptimize(f.estimator->Estimate(f.images, detections.boxes, detections.counts));
  }
}
BENCHMARK(BM_FrameSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
