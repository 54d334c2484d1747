/*
 * Checks how a configured camera id is turned into a device link and how a stream opened from such
 * a link delivers frames, with synthetic cameras as the hardware. The tests build a source whose
 * cameras serve one JPEG, open a capture on "synthetic:" followed by a camera's id, and read into
 * a cv::Mat. An image left empty by a read means that no frame was delivered. Some tests unplug or
 * corrupt a camera by its id while the capture on it is open.
 */
#include "capture/CameraDevices.h"
#include "capture/VideoCapture.h"
#include "support/LogCapture.h"
#include "support/SyntheticCameraSource.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>

namespace quorvel {
namespace {

using testing::SyntheticCamera;
using testing::SyntheticCameraSource;

testing::MjpegPayload Jpeg() {
  testing::MjpegPayload bytes;
  // cv::Mat takes rows before columns, so this is the 320 wide and 180 high picture that the
  // captures ask for.
  cv::imencode(".jpg", cv::Mat(180, 320, CV_8UC3, cv::Scalar(0, 128, 255)), bytes);
  return bytes;
}

std::shared_ptr<SyntheticCameraSource> TwoOfOneModel() {
  std::vector<SyntheticCamera> cameras(2);
  cameras[0].id = "usb-port-1";
  cameras[1].id = "usb-port-2";
  for (SyntheticCamera& camera : cameras) {
    camera.name = "Same Model";
    camera.fps = 200.0;
    camera.payloads = {Jpeg()};
  }
  return std::make_shared<SyntheticCameraSource>(cameras);
}

TEST(CameraDevicesTest, FindsTheConfiguredDeviceByItsId) {
  auto source = TwoOfOneModel();
  const std::vector<CameraDeviceInfo> devices = EnumerateCameras(*source);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[0].id, devices[1].id);
  CameraData camera;
  camera.id_path = "usb-port-2";
  EXPECT_EQ(FindCameraLink(camera, *source), "synthetic:usb-port-2");
  // A prefix of both ids: only a full match counts.
  camera.id_path = "usb-port";
  EXPECT_EQ(FindCameraLink(camera, *source), "");
  camera.id_path = "";
  EXPECT_EQ(FindCameraLink(camera, *source), "");
  source->Unplug("usb-port-2");
  camera.id_path = "usb-port-2";
  EXPECT_EQ(FindCameraLink(camera, *source), "");
}

TEST(VideoCaptureTest, ReadsDecodedFramesWithTheirArrivalTime) {
  auto source = TwoOfOneModel();
  VideoCapture capture("synthetic:usb-port-1", 320, 180, *source);
  ASSERT_TRUE(capture.IsOpened());
  cv::Mat image;
  std::int64_t time_ms = 0;
  capture.Read(image, &time_ms);
  ASSERT_EQ(image.size(), cv::Size(320, 180));
  EXPECT_GT(time_ms, 0);

  // Moving hands the stream over.
  VideoCapture moved = std::move(capture);
  moved.Read(image);
  EXPECT_FALSE(image.empty());
}

TEST(VideoCaptureTest, FramesCarryTheTimesOfAnInjectedClock) {
  std::vector<SyntheticCamera> cameras(1);
  cameras[0].id = "timed";
  cameras[0].fps = 200.0;
  cameras[0].payloads = {Jpeg()};
  std::atomic<std::int64_t> now_ms{5000};
  // The clock steps before it answers, so the first frame carries 5040, not 5000. A second look at
  // the clock for any frame would shift the times after it.
  auto source = std::make_shared<SyntheticCameraSource>(cameras, [&] { return now_ms += 40; });
  VideoCapture capture("synthetic:timed", 320, 180, *source);
  for (const std::int64_t expected : {5040, 5080, 5120}) {
    cv::Mat image;
    std::int64_t time_ms = 0;
    capture.Read(image, &time_ms);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(time_ms, expected);
  }
}

TEST(VideoCaptureTest, CorruptFramesEndTheReadEmpty) {
  auto source = TwoOfOneModel();
  VideoCapture capture("synthetic:usb-port-1", 320, 180, *source);
  source->Corrupt("usb-port-1", true);
  // Starts out filled, so an empty image afterwards shows that the read cleared it.
  cv::Mat image(2, 2, CV_8UC3);
  capture.Read(image);
  EXPECT_TRUE(image.empty());
  source->Corrupt("usb-port-1", false);
  // The same capture delivers again: corrupt frames end one read, not the stream.
  capture.Read(image);
  EXPECT_FALSE(image.empty());
}

TEST(VideoCaptureTest, AStopEndsTheReadAndAnUnplugEndsTheStream) {
  auto source = TwoOfOneModel();
  VideoCapture capture("synthetic:usb-port-1", 320, 180, *source);
  cv::Mat image;
  // Set before the read starts, so the read ends empty although the camera is working.
  const std::atomic<bool> stop{true};
  capture.Read(image, nullptr, &stop);
  EXPECT_TRUE(image.empty());

  source->Unplug("usb-port-1");
  capture.Read(image);
  EXPECT_TRUE(image.empty());
  source->Replug("usb-port-1");
  capture.Read(image);
  EXPECT_TRUE(image.empty()) << "an unplugged stream stays ended; the caller reopens";
}

TEST(VideoCaptureTest, ARefusedSizeLeavesItClosedWithTheWarning) {
  testing::LogCapture log;
  auto source = TwoOfOneModel();
  VideoCapture capture("synthetic:usb-port-1", 1280, 720, *source);
  EXPECT_FALSE(capture.IsOpened());
  EXPECT_EQ(log.Count("warning|[VideoCapture] camera does not support 1280x720 MJPEG"), 1)
      << log.Text();
  cv::Mat image(2, 2, CV_8UC3);
  capture.Read(image);
  EXPECT_TRUE(image.empty());
  VideoCapture nothing("", 320, 180, *source);
  EXPECT_FALSE(nothing.IsOpened());
}

}  // namespace
}  // namespace quorvel
