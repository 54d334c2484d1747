#include "capture/InputBuffer.h"
#include "platform/camera/CameraClock.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/WaitFor.h"
#include "takes/InputRecorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::SyntheticCamera;
using testing::SyntheticCameraSource;

// Generous: the suite runs under load and under ThreadSanitizer.
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr double kJitterMs = 4.0;

// The studio's pictures, encoded once for every test.
const std::vector<std::vector<testing::MjpegPayload>>& StudioFrames() {
  static const auto frames = [] {
    testing::StudioBuilder builder;
    builder.Cameras(4).Frames(4).AddPerson({});
    return testing::StudioMjpegFrames(builder.Build(), 4, {320, 180});
  }();
  return frames;
}

std::vector<SyntheticCamera> Cameras(int count, std::vector<double> fps = {}) {
  std::vector<SyntheticCamera> cameras;
  for (int c = 0; c < count; ++c) {
    SyntheticCamera camera;
    camera.id = "cam" + std::to_string(c);
    camera.fps = c < static_cast<int>(fps.size()) ? fps[static_cast<std::size_t>(c)] : 30.0;
    camera.phase_ms = 7.0 * c;
    camera.jitter_ms = kJitterMs;
    camera.payloads = StudioFrames()[static_cast<std::size_t>(c)];
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

std::vector<CameraData> Configured(int count) {
  std::vector<CameraData> cameras =
      testing::ToCameraData(testing::StudioCameras(std::max(count, 2)));
  cameras.resize(static_cast<std::size_t>(count));
  for (int c = 0; c < count; ++c) {
    cameras[static_cast<std::size_t>(c)].id_path = "cam" + std::to_string(c);
    cameras[static_cast<std::size_t>(c)].resolution = CameraResolution::Res320x180;
  }
  return cameras;
}

// Asks for sets until `accept` takes one or the deadline passes.
std::optional<FrameSet> WaitForSet(
    InputBuffer& buffer,
    const std::function<bool(const FrameSet&)>& accept = [](const FrameSet&) { return true; }) {
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    std::optional<FrameSet> set = buffer.NextFrameSet();
    if (set && accept(*set)) return set;
  }
  return std::nullopt;
}

class JitteryCamerasTest : public ::testing::TestWithParam<int> {};

TEST_P(JitteryCamerasTest, SetsHoldEveryCameraWithinAPeriodOfTheMaster) {
  const int count = GetParam();
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(count));
  InputBuffer buffer(Configured(count), false, source);
  EXPECT_TRUE(buffer.IsSelfPaced());
  std::int64_t previous_ts = -1;
  for (int i = 0; i < 12; ++i) {
    const std::optional<FrameSet> set = WaitForSet(buffer);
    ASSERT_TRUE(set) << "set " << i;
    ASSERT_EQ(set->images.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(set->cam_ts_ms.size(), static_cast<std::size_t>(count));
    ASSERT_EQ(set->cameras.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(set->cam_ts_ms[0], set->ts_ms);
    EXPECT_GT(set->ts_ms, previous_ts);
    previous_ts = set->ts_ms;
    for (int c = 0; c < count; ++c) {
      const auto cc = static_cast<std::size_t>(c);
      EXPECT_EQ(set->images[cc].size(), cv::Size(320, 180));
      EXPECT_EQ(set->images[cc].type(), CV_8UC3);
      EXPECT_EQ(set->cameras[cc].id_path, "cam" + std::to_string(c));
      // Within the master's period, which the buffer measures between the master's two
      // oldest queued frames and caps at 200 ms. The frames are stamped when their capture
      // thread reads them, so on a busy machine the measured period stretches beyond the
      // cameras' 33 ms; only the cap holds whatever the scheduling.
      EXPECT_LE(std::llabs(set->cam_ts_ms[cc] - set->ts_ms), 200) << "camera " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Counts,
                         JitteryCamerasTest,
                         ::testing::Values(2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Cameras";
                         });

// A master camera delivering every 2 ms, and the builder held for 20 ms between choosing a
// set's frames and copying them: the camera would push several frames out of its queue
// meanwhile, unless the camera locks keep it out until the copy is made. Every set carries the
// time of the master frame it holds.
TEST(InputBufferTest, EverySetCarriesTheTimeOfItsMasterFrame) {
  std::vector<SyntheticCamera> cameras = Cameras(2);
  for (SyntheticCamera& camera : cameras) {
    camera.fps = 500.0;
    camera.jitter_ms = 0.0;
    camera.phase_ms = 0.0;
  }
  auto source = std::make_shared<SyntheticCameraSource>(std::move(cameras));
  InputBuffer buffer(Configured(2), false, source);
  buffer.SetChoiceHookForTesting(
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  for (int i = 0; i < 10; ++i) {
    const std::optional<FrameSet> set = WaitForSet(buffer);
    ASSERT_TRUE(set) << "set " << i;
    ASSERT_EQ(set->cam_ts_ms.size(), 2u);
    EXPECT_EQ(set->cam_ts_ms[0], set->ts_ms) << "set " << i;
  }
}

TEST(InputBufferTest, PreviewDeliversASlowCameraBesideTheMaster) {
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2, {30.0, 10.0}));
  InputBuffer buffer(Configured(2), true, source);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(WaitForSet(buffer)) << i;
  EXPECT_EQ(buffer.DroppedCount(), 0u);
}

TEST(InputBufferTest, AStalledMasterGivesNothingAfterEachWait) {
  testing::LogCapture log;
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2));
  InputBuffer buffer(Configured(2), false, source);
  ASSERT_TRUE(WaitForSet(buffer));
  source->Stall("cam0", true);
  // A frame the master's capture thread read just before the stall may still be on its way to
  // the queue (decoded, undistorted) however long the sets below wait: once the thread has given
  // up a whole read and said so, every frame it read before the stall is queued.
  const std::string gave_up = "warning|[Input Buffer] No frame captured! cam:cam0";
  ASSERT_TRUE(testing::WaitFor([&] { return log.Count(gave_up) > 0; }, kDeadline)) << log.Text();
  // Frames queued before the stall may still make a set or two.
  for (int i = 0; i < 5 && buffer.NextFrameSet(); ++i) {
  }
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    EXPECT_FALSE(buffer.NextFrameSet());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  }
  source->Stall("cam0", false);
  EXPECT_TRUE(WaitForSet(buffer));
}

TEST(InputBufferTest, AnUnpluggedCameraIsRetriedAndResumesWhenPluggedIn) {
  testing::LogCapture log;
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2));
  InputBuffer buffer(Configured(2), false, source);
  ASSERT_TRUE(WaitForSet(buffer));
  source->Unplug("cam1");
  const auto deadline = Clock::now() + kDeadline;
  while (log.Count("warning|[Input Buffer] No frame captured! cam:cam1") < 2 &&
         Clock::now() < deadline) {
    buffer.NextFrameSet();
  }
  ASSERT_GE(log.Count("warning|[Input Buffer] No frame captured! cam:cam1"), 2);
  EXPECT_EQ(log.Count("warning|[VideoCapture] cannot open synthetic:cam1: no such device"), 0)
      << "an unplugged camera is not found, so nothing is opened";

  const std::int64_t replugged_ms = platform::SteadyClockMilliseconds();
  source->Replug("cam1");
  const std::optional<FrameSet> set =
      WaitForSet(buffer, [&](const FrameSet& s) { return s.cam_ts_ms[1] > replugged_ms; });
  ASSERT_TRUE(set);
  EXPECT_GE(source->OpenCount("cam1"), 2);
}

TEST(InputBufferTest, DestructionWithSilentCamerasIsPrompt) {
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(3));
  auto buffer = std::make_unique<InputBuffer>(Configured(3), false, source);
  ASSERT_TRUE(WaitForSet(*buffer));
  const std::vector<std::string> ids = {"cam0", "cam1", "cam2"};
  for (const std::string& id : ids) source->Stall(id, true);
  // Every capture thread is in a read that finds its camera silent.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
          return source->StalledAttempts(id) > 0;
        });
      },
      kDeadline));
  buffer.reset();
  // A silent camera's read gives up only after 60 attempts of 100 ms; the stop cuts it short
  // at its next attempt rather than sitting out the rest, however slowly the threads run.
  for (const std::string& id : ids) EXPECT_LT(source->StalledAttempts(id), 60) << id;
  EXPECT_EQ(source->OpenStreams(), 0);
}

struct OpenFailureCase {
  std::string label;
  std::function<void(std::vector<CameraData>&)> change;
  std::string warning;  // logged on the way, if any
  std::string error;    // of the three cameras named Left, Middle and Right
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.label; }

const OpenFailureCase kOpenFailures[] = {
    {"UnknownCamera",
     [](std::vector<CameraData>& c) { c[1].id_path = "unplugged"; },
     "",
     "Middle (unplugged): not connected"},
    {"EmptyIdPath",
     [](std::vector<CameraData>& c) { c[2].id_path = ""; },
     "",
     "Right (no device): not connected"},
    {"RefusedSize",
     [](std::vector<CameraData>& c) { c[1].resolution = static_cast<CameraResolution>(7); },
     "warning|[VideoCapture] camera does not support 1280x720 MJPEG",
     "Middle (cam1): camera does not support 1280x720 MJPEG"},
    {"EveryFailedCameraNamed",
     [](std::vector<CameraData>& c) {
       c[0].id_path = "usb-gone-0";
       c[2].id_path = "usb-gone-2";
       c[2].name.clear();
     },
     "",
     "Left (usb-gone-0): not connected; usb-gone-2: not connected"},
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, NamesEachCameraAndWhyWithNoThreadLeft) {
  testing::LogCapture log;
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(3));
  std::vector<CameraData> cameras = Configured(3);
  cameras[0].name = "Left";
  cameras[1].name = "Middle";
  cameras[2].name = "Right";
  GetParam().change(cameras);
  try {
    InputBuffer buffer(cameras, false, source);
    FAIL() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
  EXPECT_EQ(source->OpenStreams(), 0);
  if (!GetParam().warning.empty()) {
    EXPECT_EQ(log.Count(GetParam().warning), 1) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Cameras,
                         OpenFailureTest,
                         ::testing::ValuesIn(kOpenFailures),
                         testing::CaseLabel());

TEST(InputBufferTest, IsCompleteNamesWhatIsMissing) {
  testing::LogCapture log;
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2));
  InputBuffer buffer(Configured(2), false, source);
  FrameSet set;
  set.cameras = Configured(2);
  set.images = {cv::Mat(4, 4, CV_8UC3)};
  EXPECT_FALSE(buffer.IsComplete(set));
  EXPECT_EQ(log.Count("warning|[CamHandler] Camera count mismatch: expected 2, got 1 frames. "
                      "Skipping this frame set."),
            1);
  set.images.push_back(cv::Mat());
  EXPECT_FALSE(buffer.IsComplete(set));
  EXPECT_EQ(log.Count("warning|[CamHandler] Invalid frame from camera: cam1"), 1);
  set.images[1] = cv::Mat(4, 4, CV_8UC3);
  EXPECT_TRUE(buffer.IsComplete(set));
}

TEST(InputBufferTest, DeliveredSetsFeedTheAttachedRecorder) {
  testing::TempDir dir;
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2));
  InputBuffer buffer(Configured(2), false, source);
  buffer.StartRecording((dir / "images").string());
  EXPECT_TRUE(buffer.IsRecording());
  std::vector<std::int64_t> times;
  for (int i = 0; i < 3; ++i) {
    const std::optional<FrameSet> set = WaitForSet(buffer);
    ASSERT_TRUE(set);
    times.push_back(set->ts_ms);
  }
  buffer.StopRecording();
  EXPECT_FALSE(buffer.IsRecording());
  ASSERT_TRUE(IsImageRecording((dir / "images").string()));
  const nlohmann::json metadata =
      nlohmann::json::parse(testing::ReadFile(dir / "images/metadata.json"));
  ASSERT_EQ(metadata["frames"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(metadata["frames"][i]["ts_ms"], times[i]);
  for (const char* name : {"frame_00000_cam0.jpg", "frame_00002_cam1.jpg"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / "images" / name)) << name;
  }
}

TEST(InputBufferTest, ARecordingFolderThatCannotBeMadeLeavesCaptureRunning) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", "x");
  auto source = std::make_shared<SyntheticCameraSource>(Cameras(2));
  InputBuffer buffer(Configured(2), false, source);
  EXPECT_THROW(buffer.StartRecording((dir / "file/images").string()),
               std::filesystem::filesystem_error);
  EXPECT_FALSE(buffer.IsRecording());
  EXPECT_TRUE(WaitForSet(buffer));
}

TEST(InputBufferTest, CaptureSizeOfEachPreset) {
  EXPECT_EQ(CaptureSize(CameraResolution::Res1280x720), std::make_pair(1280, 720));
  EXPECT_EQ(CaptureSize(CameraResolution::Res640x360), std::make_pair(640, 360));
  EXPECT_EQ(CaptureSize(CameraResolution::Res320x180), std::make_pair(320, 180));
  EXPECT_EQ(CaptureSize(static_cast<CameraResolution>(7)), std::make_pair(1280, 720));
}

}  // namespace
}  // namespace quorvel
