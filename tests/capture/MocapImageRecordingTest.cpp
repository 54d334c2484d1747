// With the image recording switch on: a live take keeps the cameras' images as asked, and a
// replay of those images records a take whose 2D keypoints match the live ones within a pixel
// after the JPEG round trip.
#include "EndToEndTesting.h"
#include "capture/ImageRecording.h"
#include "capture/MocapController.h"
#include "support/StudioImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::CaptureProject;

// Per camera, the distance of every keypoint of `a` from the nearest person of `b`.
void AddKeypointGaps(const Keypoints2DFrame& a,
                     const Keypoints2DFrame& b,
                     std::vector<double>& gaps) {
  for (std::size_t c = 0; c < a.body.size() && c < b.body.size(); ++c) {
    for (const std::vector<Keypoint2D>& person : a.body[c]) {
      std::vector<double> best;
      double best_mean = INFINITY;
      for (const std::vector<Keypoint2D>& other : b.body[c]) {
        std::vector<double> distances;
        double sum = 0.0;
        for (const int slot : testing::kWholebodyBodySlots) {
          const Keypoint2D& p = person[static_cast<std::size_t>(slot)];
          const Keypoint2D& q = other[static_cast<std::size_t>(slot)];
          if (p.score <= 0.3f || q.score <= 0.3f) continue;
          distances.push_back(std::hypot(p.x - q.x, p.y - q.y));
          sum += distances.back();
        }
        if (distances.empty()) continue;
        const double mean = sum / static_cast<double>(distances.size());
        if (mean < best_mean) best_mean = mean, best = std::move(distances);
      }
      gaps.insert(gaps.end(), best.begin(), best.end());
    }
  }
}

TEST(MocapImageRecordingTest, LiveImagesReplayIntoTheSameKeypoints) {
  ASSERT_TRUE(ImageRecordingBuilt()) << "this target compiles the switch on";
  CaptureProject setup(
      {.people =
           {{.start_m = {-0.4, -0.2}, .end_m = {0.4, 0.2}, .clip_frame = 100, .still_frames = 30}},
       .frames = 100,
       .hold_first_frame = true});
  const testing::LiveRecording live = testing::RecordLive(setup, 90, true);
  EXPECT_TRUE(setup.Mocap().Recording()->keep_images) << "the request keeps its images";
  setup.Mocap().Stop();
  ASSERT_EQ(live.take, "T001");
  const fs::path t001 = setup.TakesFolder() / "T001";
  ASSERT_TRUE(fs::exists(t001 / "images" / "metadata.json"));
  const nlohmann::json record = testing::ReadTakeJson(t001);
  EXPECT_EQ(record["complete"], true);
  const Keypoints2DRecording lines = testing::ReadKeypointLines(t001);

  // The take folder holds images and keypoints: the replay takes the images.
  const std::string t002 = testing::RecordReplay(setup, t001);
  ASSERT_EQ(t002, "T002");
  const Keypoints2DRecording replay = testing::ReadKeypointLines(setup.TakesFolder() / t002);
  const std::int64_t first_ms = lines.frame_times_ms.front();
  const std::int64_t span_ms = lines.frame_times_ms.back() - first_ms;
  std::map<std::int64_t, std::size_t> live_line_at;
  for (std::size_t f = 0; f < lines.frame_times_ms.size(); ++f) {
    live_line_at[lines.frame_times_ms[f] - first_ms] = f;
  }
  std::vector<double> gaps;
  int compared = 0;
  for (std::size_t f = 0; f < replay.frame_times_ms.size(); ++f) {
    const std::int64_t ts = replay.frame_times_ms[f];
    if (ts > span_ms) break;
    const auto live_line = live_line_at.find(ts);
    ASSERT_NE(live_line, live_line_at.end()) << "playback time " << ts;
    AddKeypointGaps(replay.keypoints[f], lines.keypoints[live_line->second], gaps);
    ++compared;
  }
  EXPECT_GE(compared, 10);
  const double median_px = testing::Median(gaps);
  std::cout << "image replay: " << compared << " frames, keypoints within " << median_px
            << " px (median) of the live take's\n";
  EXPECT_LE(median_px, 1.0);
}

}  // namespace
}  // namespace quorvel
