// The frame road of a render without the GUI: frames through the producers and jobs on one
// VideoJobQueue into three MP4 writers (video, depth, pose) and three PNG folders, read back
// with ffprobe, ffmpeg and OpenCV.
#include "support/TempDir.h"
#include "support/VideoFrames.h"
#include "support/WaitFor.h"
#include "video/FfmpegReaders.h"
#include "video/FrameJobs.h"
#include "video/VideoJobQueue.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 48;
constexpr double kFps = 16;

std::vector<std::uint8_t> VideoPicture(int frame) {
  std::vector<std::uint8_t> rgb = testing::FloorAndSkyFrame(kWidth, kHeight, frame);
  // A white block that walks across the picture tells the frames apart.
  for (int y = 100; y < 140; ++y) {
    for (int x = 6 * frame; x < 6 * frame + 24; ++x) {
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
      p[0] = p[1] = p[2] = 255;
    }
  }
  return rgb;
}

std::vector<float> DepthValues(int frame) {
  std::vector<float> depth(static_cast<std::size_t>(kWidth) * kHeight, 1.0f);
  for (int y = 40; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool block = x >= 6 * frame && x < 6 * frame + 30 && y >= 80 && y < 160;
      depth[static_cast<std::size_t>(y) * kWidth + x] = block ? 0.3f : 0.5f + 0.4f * x / kWidth;
    }
  }
  return depth;
}

std::vector<PixelKeypoints> PoseSets(int frame) {
  PixelKeypoints set;
  const double dx = 5.0 * frame;
  set[1] = Eigen::Vector2d(60 + dx, 60);
  set[2] = Eigen::Vector2d(40 + dx, 62);
  set[3] = Eigen::Vector2d(30 + dx, 100);
  set[5] = Eigen::Vector2d(80 + dx, 62);
  set[8] = Eigen::Vector2d(50 + dx, 130);
  set[9] = Eigen::Vector2d(50 + dx, 180);
  set[0] = Eigen::Vector2d(60 + dx, 40);
  return {set};
}

std::string FrameName(int frame) {
  char name[16];
  std::snprintf(name, sizeof(name), "%04d.png", frame + 1);
  return name;
}

// The three outputs' producers of one frame, in the driver's order: video, depth, pose.
std::vector<FrameProducer> Producers(int frame) {
  return {VideoFrameProducer(VideoPicture(frame)),
          DepthFrameProducer(DepthValues(frame), kWidth, kHeight),
          PoseFrameProducer(PoseSets(frame), kWidth, kHeight)};
}

double Psnr(const cv::Mat& a, const cv::Mat& b) { return cv::PSNR(a, b); }

TEST(FrameRoadTest, VideosAndPngFramesAgreeFrameForFrame) {
  testing::TempDir dir;
  const auto codec = testing::SystemCodec();
  const std::vector<std::string> outputs = {"video", "depth", "pose"};
  std::vector<WriterSlot> slots;
  {
    VideoJobQueue queue;
    for (const std::string& output : outputs) {
      fs::create_directories(dir / output);
      slots.push_back(std::make_shared<std::unique_ptr<Mp4VideoWriter>>());
      queue.Post(Mp4OpenJob(slots.back(), codec, dir / (output + ".mp4"), kWidth, kHeight, kFps));
    }
    for (int i = 0; i < kFrames; ++i) {
      const std::vector<FrameProducer> producers = Producers(i);
      const std::vector<FrameProducer> png_producers = Producers(i);
      for (std::size_t o = 0; o < outputs.size(); ++o) {
        queue.Post(Mp4WriteJob(slots[o], producers[o]));
        queue.Post(PngFrameJob(dir / outputs[o] / FrameName(i), png_producers[o], kWidth, kHeight));
      }
    }
    for (const WriterSlot& slot : slots) queue.Post(Mp4FinishJob(slot));
    // The encoding may take long on a busy machine: the wait fails only when no job ends.
    ASSERT_TRUE(testing::WaitWhileMoving([&] { return queue.PendingCount() == 0; },
                                         [&] { return std::to_string(queue.PendingCount()); }));
    EXPECT_EQ(queue.TakeFirstError(), "");
  }
  for (const WriterSlot& slot : slots) EXPECT_EQ(slot->get(), nullptr);

  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    const fs::path mp4 = dir / (output + ".mp4");
    EXPECT_EQ(testing::ProbeVideoStream(mp4).at("nb_read_frames"), std::to_string(kFrames));
    std::string decoded = testing::DecodeRaw(mp4, "rgb24", dir / (output + ".rgb"));
    const std::size_t frame_bytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
    ASSERT_EQ(decoded.size(), frame_bytes * kFrames);
    std::vector<cv::Mat> pngs;
    for (int i = 0; i < kFrames; ++i) {
      cv::Mat bgr = cv::imread((dir / output / FrameName(i)).string(), cv::IMREAD_COLOR);
      ASSERT_EQ(bgr.cols, kWidth);
      cv::Mat rgb;
      cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
      pngs.push_back(rgb);
    }
    for (int i = 0; i < kFrames; ++i) {
      const cv::Mat frame(kHeight, kWidth, CV_8UC3, decoded.data() + frame_bytes * i);
      const double same = Psnr(frame, pngs[i]);
      EXPECT_GE(same, 28) << "frame " << i;
      // Each decoded frame is closer to its own PNG than to its neighbours'.
      if (i > 0) {
        EXPECT_GT(same, Psnr(frame, pngs[i - 1])) << "frame " << i;
      }
      if (i + 1 < kFrames) {
        EXPECT_GT(same, Psnr(frame, pngs[i + 1])) << "frame " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
