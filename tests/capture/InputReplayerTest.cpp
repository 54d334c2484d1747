/*
 * Exercises the round trip from recorder to disk to replayer, for camera images and for cached 2D
 * keypoints. Helpers write a small recording into a temporary folder, a reader parses its
 * metadata, and a replayer then hands out one frame set per call. Tests damage the folder between
 * writing and reading to see which faults skip a frame, which are repaired and which are refused.
 * The expected times follow one rule: playback starts at 0, and each looping pass continues the
 * clock of the previous one.
 */
#include "capture/InputReplayer.h"
#include "capture/KeypointReplayer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Thrown.h"
#include "takes/InputRecorder.h"
#include "takes/Keypoints2DCacheWriter.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::Thrown;
using testing::WriteFile;

std::vector<CameraData> TwoCameras() {
  std::vector<CameraData> cameras(2);
  cameras[0].id_path = "cam-a";
  cameras[1].id_path = "cam-b";
  return cameras;
}

// Records three frame sets at 1000, 1033 and 1066 ms with per-camera times 1 and 2 ms later.
void Record(const fs::path& folder) {
  // The recorder is local, so its destructor has run before a test reads, edits or deletes
  // anything in the folder.
  InputRecorder recorder(folder.string(), TwoCameras(), false);
  for (int f = 0; f < 3; ++f) {
    FrameSet set;
    set.ts_ms = 1000 + 33 * f;
    set.cam_ts_ms = {set.ts_ms + 1, set.ts_ms + 2};
    set.cameras = TwoCameras();
    for (int c = 0; c < 2; ++c) {
      // A cv::Mat copy shares its pixel buffer, so each camera needs a fresh Mat here. One
      // declared outside the loop would leave both entries showing the last random fill.
      cv::Mat image(24, 32, CV_8UC3);
      // Random pixels make the images differ, so a replay that mixes up frames or cameras fails
      // the comparison.
      cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
      set.images.push_back(image);
    }
    recorder.AddFrameSet(set);
  }
}

// Size and type are compared first because cv::norm throws on mismatched inputs. An infinity norm
// of 0 means that no channel of any pixel differs.
bool SameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(InputReplayerTest, ReplaysTheRecordedImagesAtTheirDistances) {
  TempDir dir;
  Record(dir / "images");
  InputReplayer replayer(ReadImagesMetadata(dir / "images"), false, false);
  EXPECT_TRUE(replayer.HasImages());
  EXPECT_FALSE(replayer.IsSelfPaced());
  for (int f = 0; f < 3; ++f) {
    const std::optional<FrameSet> set = replayer.NextFrameSet();
    ASSERT_TRUE(set);
    // Times are relative to the first recorded frame: frame 1 was recorded at 1033 and replays at
    // 33, with its camera times 1034 and 1035 becoming 34 and 35.
    EXPECT_EQ(set->ts_ms, 33 * f);
    EXPECT_EQ(set->cam_ts_ms, (std::vector<std::int64_t>{33 * f + 1, 33 * f + 2}));
    ASSERT_EQ(set->images.size(), 2u);
    ASSERT_EQ(set->cameras.size(), 2u);
    EXPECT_EQ(set->cameras[1].id_path, "cam-b");
    for (int c = 0; c < 2; ++c) {
      // The reference is the decoded file, not the generated pixels, so the check holds whatever
      // the image encoding does to them.
      const cv::Mat file = cv::imread((dir / "images" / RecordedImageFileName(f, c)).string());
      EXPECT_TRUE(SameImage(set->images[c], file)) << "frame " << f << " camera " << c;
    }
    EXPECT_FALSE(set->keypoints2d);
  }
  EXPECT_FALSE(replayer.NextFrameSet());
  // Asking again after the end must neither restart the recording nor fail.
  EXPECT_FALSE(replayer.NextFrameSet());
}

TEST(InputReplayerTest, AMissingImageSkipsItsFrameWithOneError) {
  TempDir dir;
  Record(dir / "images");
  const fs::path missing = dir / "images" / RecordedImageFileName(1, 1);
  fs::remove(missing);
  testing::LogCapture log;
  InputReplayer replayer(ReadImagesMetadata(dir / "images"), true, false);
  EXPECT_EQ(replayer.NextFrameSet()->ts_ms, 0);
  // One camera's missing file drops the whole frame set. The call returns empty instead of moving
  // on to frame 2, so an empty result does not by itself mean the end.
  EXPECT_FALSE(replayer.NextFrameSet());
  EXPECT_EQ(replayer.NextFrameSet()->ts_ms, 66);
  // The skipped frame keeps its slot in time. The second pass starts one 33 ms step after the last
  // frame: 66 + 33 = 99.
  EXPECT_EQ(replayer.NextFrameSet()->ts_ms, 99);  // the next pass
  EXPECT_EQ(log.Count("error|[InputReplayer] Failed to read " + missing.string()), 1);
}

TEST(InputReplayerTest, AStoppedWaitDeliversNothing) {
  TempDir dir;
  Record(dir / "images");
  // The callback asks to stop from the outset, so the first real wait, for the frame due at 33 ms,
  // is abandoned and yields no set.
  InputReplayer replayer(ReadImagesMetadata(dir / "images"), false, true, [] { return true; });
  EXPECT_TRUE(replayer.IsSelfPaced());
  ASSERT_TRUE(replayer.NextFrameSet());  // the first frame is due at once
  EXPECT_FALSE(replayer.NextFrameSet());
}

TEST(InputReplayerTest, DeliveredSetsFeedAnAttachedRecorder) {
  TempDir dir;
  Record(dir / "images");
  fs::remove(dir / "images" / RecordedImageFileName(2, 0));
  {
    InputReplayer replayer(ReadImagesMetadata(dir / "images"), true, false);
    replayer.StartRecording((dir / "again").string());
    for (int i = 0; i < 4; ++i) replayer.NextFrameSet();  // frames 0, 1, (2 skipped), 0
  }
  // The skipped frame is not recorded; the times are the replay's playback times.
  const ImageRecording again = ReadImagesMetadata(dir / "again");
  EXPECT_EQ(again.frame_times_ms, (std::vector<std::int64_t>{0, 33, 99}));
  // Index 2 is frame 0 of the second pass, played at 99, so its camera times are 99 + 1 and 99 +
  // 2.
  EXPECT_EQ(again.camera_times_ms[2], (std::vector<std::int64_t>{100, 101}));
  // Files are numbered by what was recorded, without a gap for the skipped frame. cv::Size is
  // width by height, whereas the Mat was created as 24 rows by 32 columns.
  EXPECT_EQ(cv::imread((dir / "again" / RecordedImageFileName(2, 1)).string()).size(),
            cv::Size(32, 24));
}

TEST(InputReplayerTest, ReadingRefusesOtherFolders) {
  TempDir dir;
  const fs::path folder = dir.path();
  EXPECT_EQ(Thrown([&] { ReadImagesMetadata(folder); }),
            "cannot find config file: " + (folder / "metadata.json").string());
  WriteFile(folder / "metadata.json", R"({"format_version": "quorvel-kp2d/1"})");
  EXPECT_EQ(Thrown([&] { ReadImagesMetadata(folder); }),
            folder.string() +
                " is not a recording this version replays: it has no capture times (record it "
                "again)");
  WriteFile(folder / "metadata.json",
            R"({"format_version": "quorvel-images/1", "cameras": [], "frames": []})");
  EXPECT_EQ(Thrown([&] { ReadImagesMetadata(folder); }), folder.string() + " holds no frames");
  // The second time is the largest 64-bit signed value, so adding any positive offset to it would
  // overflow. The reader refuses it up front.
  WriteFile(folder / "metadata.json",
            R"({"format_version": "quorvel-images/1", "cameras": [],
                "frames": [{"ts_ms": 0, "cam_ts_ms": []}, {"ts_ms": 9223372036854775807, "cam_ts_ms": []}]})");
  EXPECT_EQ(
      Thrown([&] { ReadImagesMetadata(folder); }),
      folder.string() + ": frame time 9223372036854775807 ms is too far from the first frame");
  EXPECT_FALSE(IsKeypoints2DCache(folder));
}

TEST(InputReplayerTest, AShortCameraTimeListIsKept) {
  TempDir dir;
  Record(dir / "images");
  WriteFile(dir / "images" / "metadata.json",
            R"({"format_version": "quorvel-images/1",
                "cameras": [{"id_path": "cam-a"}, {"id_path": "cam-b"}],
                "frames": [{"ts_ms": 1000, "cam_ts_ms": [1001]}]})");
  // Both image files of frame 0 are still on disk, but the metadata now lists one time for two
  // cameras. Code using cam_ts_ms must not assume one entry per image.
  InputReplayer replayer(ReadImagesMetadata(dir / "images"), false, false);
  const std::optional<FrameSet> set = replayer.NextFrameSet();
  ASSERT_TRUE(set);  // the images decide completeness
  EXPECT_EQ(set->cam_ts_ms, std::vector<std::int64_t>{1});
}

// A cache of three cameras with one box per camera, frame f at `times[f]`.
void WriteCache(const fs::path& folder,
                const std::vector<std::int64_t>& times,
                std::size_t short_frame = static_cast<std::size_t>(-1)) {
  std::vector<CameraData> cameras(3);
  for (int c = 0; c < 3; ++c) cameras[c].id_path = "cam" + std::to_string(c);
  Keypoints2DCacheWriter writer(folder, cameras, 30.0f, {{"take", "T001"}}, 1);
  for (std::size_t f = 0; f < times.size(); ++f) {
    Keypoints2DFrame kp;
    for (int c = 0; c < 3; ++c) {
      // The coordinate encodes frame and camera, so a test can tell which box it got: frame 6,
      // camera 2 gives 62.
      const float x = static_cast<float>(f * 10 + c);
      kp.boxes.push_back({{x, x, x + 5, x + 9}});
      kp.body.emplace_back();
      kp.hands.emplace_back();
      kp.actors.emplace_back();
    }
    std::vector<std::int64_t> cam_ts = {times[f] + 1, times[f] + 2, times[f] + 3};
    // The default short_frame is the largest size_t, which matches no frame index, so every list
    // stays complete unless a test names a frame.
    if (f == short_frame) cam_ts.pop_back();
    writer.WriteFrame(f, times[f], kp, {{"cam_ts_ms", cam_ts}, {"state", "capturing"}});
  }
}

TEST(KeypointReplayerTest, RepairsCameraTimesOfTheWrongLength) {
  TempDir dir;
  WriteCache(dir.path(), {0, 40, 80, 120, 160, 200, 240}, 5);
  ASSERT_TRUE(IsKeypoints2DCache(dir.path()));
  const Keypoints2DRecording recording = LoadKeypoints2DCache(dir.path());
  ASSERT_EQ(recording.camera_times_ms.size(), 7u);
  // Frame 5 was written with only 201 and 202. The loader replaces the whole list with the frame
  // time for each camera, and leaves correct lists such as frame 4's alone.
  EXPECT_EQ(recording.camera_times_ms[5], (std::vector<std::int64_t>{200, 200, 200}));
  EXPECT_EQ(recording.camera_times_ms[4], (std::vector<std::int64_t>{161, 162, 163}));
  EXPECT_EQ(recording.keypoints[6].boxes[2][0].x1, 62.0f);
}

TEST(KeypointReplayerTest, ReplaysTheKeypointsInLoopingPasses) {
  TempDir dir;
  WriteCache(dir.path(), {0, 40, 80});
  KeypointReplayer replayer(LoadKeypoints2DCache(dir.path()), true, false);
  EXPECT_FALSE(replayer.HasImages());
  const std::vector<std::int64_t> expected = {0, 40, 80, 120, 160, 200};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::optional<FrameSet> set = replayer.NextFrameSet();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->ts_ms, expected[i]);
    EXPECT_EQ(set->cam_ts_ms,
              (std::vector<std::int64_t>{expected[i] + 1, expected[i] + 2, expected[i] + 3}));
    ASSERT_TRUE(set->keypoints2d);
    // The keypoints repeat while the times go on: i = 4 is frame 1 of the second pass, at 160 ms,
    // and camera 1's box starts at 11.
    EXPECT_EQ(set->keypoints2d->boxes[1][0].x1, static_cast<float>((i % 3) * 10 + 1));
    EXPECT_TRUE(set->images.empty());
    EXPECT_EQ(set->cameras.size(), 3u);
  }
}

TEST(KeypointReplayerTest, AnEmptyCacheHoldsNoFrames) {
  TempDir dir;
  // With no times the writer still leaves a cache behind, so the refusal comes from the empty
  // frame list.
  WriteCache(dir.path(), {});
  EXPECT_EQ(Thrown([&] { LoadKeypoints2DCache(dir.path()); }),
            dir.path().string() + " holds no frames");
}

TEST(KeypointReplayerTest, AnImagesFolderIsNotACache) {
  TempDir dir;
  Record(dir / "images");
  EXPECT_FALSE(IsKeypoints2DCache(dir / "images"));
  // Truncated JSON must give a plain false here, since an exception would fail the test.
  WriteFile(dir / "broken" / "metadata.json", "{");
  EXPECT_FALSE(IsKeypoints2DCache(dir / "broken"));
  EXPECT_EQ(Thrown([&] { LoadKeypoints2DCache(dir / "images"); }),
            "unsupported 2D keypoint cache format: quorvel-images/1");
}

}  // namespace
}  // namespace quorvel
