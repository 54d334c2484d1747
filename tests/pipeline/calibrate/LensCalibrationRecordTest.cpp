/*
 * Drives one camera's calibration record through its per-frame update, on a clock and a device
 * check that the tests control. Each update may take a new image, tells the record whether live
 * capture is running, and asks the device check at most once per interval. The record passes
 * images on to its own calibrator, whose run stops when live capture begins. A saved lens waits in
 * the calibrator until it is taken out, once.
 */
#include "pipeline/calibrate/LensCalibrationRecord.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000'000;

class LensCalibrationRecordTest : public ::testing::Test {
 protected:
  std::int64_t now = 50 * kSecond;
  std::vector<std::string> checked;
  bool present = true;
  // Notes every id it is asked about, so a test can count the checks as well as steer their answer
  // through present. Like the clock below it holds this and reads the fixture's current values at
  // each call.
  LensCalibrationRecord::DeviceCheck check = [this](const std::string& id) {
    checked.push_back(id);
    return present;
  };
  LensCalibrationRecord record{"usb-0000:00:14.0-1", [this] { return now; }};
};

// The check time starts at the current time and not at zero, so the first device check is due only
// after a full interval, and connected stays false until then.
TEST_F(LensCalibrationRecordTest, StartsWithDefaults) {
  EXPECT_EQ(record.camera_id, "usb-0000:00:14.0-1");
  EXPECT_EQ(record.last_link_check_ns, now);
  EXPECT_FALSE(record.connected);
  EXPECT_TRUE(record.image.empty());
  EXPECT_FALSE(record.settings.pending_resolution.has_value());
  EXPECT_TRUE(record.settings.name_text.empty());
  EXPECT_EQ(record.calibrator.state, IntrinsicCalibrator::Idle);
  EXPECT_EQ(record.calibrator.frames, 10);
  EXPECT_EQ(record.calibrator.interval_s, 5);
  EXPECT_EQ(record.calibrator.max_error_px, 1.0f);
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  EXPECT_EQ(cv::norm(record.calibrator.intrinsics.K, identity, cv::NORM_INF), 0);
  EXPECT_EQ(record.calibrator.intrinsics.D.total(), 5u);
}

// Needs strictly more than a second since the last check: none at 1 s, the first 1 ns later. Half
// a second after that the unplugged device still counts as connected; at 1.5 s the second check
// finds it gone.
TEST_F(LensCalibrationRecordTest, ChecksTheDeviceOnceASecond) {
  record.Update(nullptr, false, check);
  now += kSecond;
  record.Update(nullptr, false, check);
  EXPECT_TRUE(checked.empty()) << "a second exactly is not more than a second";
  EXPECT_FALSE(record.connected);
  now += 1;
  record.Update(nullptr, false, check);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0], "usb-0000:00:14.0-1");
  EXPECT_TRUE(record.connected);
  EXPECT_EQ(record.last_link_check_ns, now);
  present = false;
  now += kSecond / 2;
  record.Update(nullptr, false, check);
  EXPECT_TRUE(record.connected) << "not checked again yet";
  now += kSecond;
  record.Update(nullptr, false, check);
  EXPECT_FALSE(record.connected);
  EXPECT_EQ(checked.size(), 2u);
}

// Assigning a cv::Mat shares the pixels and counts references, so the data pointers can be
// compared. A new frame must replace the header; copying into the old image would overwrite pixels
// the caller still holds.
TEST_F(LensCalibrationRecordTest, KeepsTheLastImageAndSharesItsPixels) {
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  record.Update(&frame, false, check);
  EXPECT_EQ(record.image.data, frame.data) << "the frame's pixels, not a copy";
  record.Update(nullptr, false, check);
  EXPECT_EQ(record.image.data, frame.data) << "a frame without this camera keeps the image";
  const cv::Mat next(360, 640, CV_8UC3, cv::Scalar(4, 5, 6));
  record.Update(&next, false, check);
  EXPECT_EQ(record.image.data, next.data);
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3)) << "the old frame is not written";
}

TEST_F(LensCalibrationRecordTest, LiveCaptureStopsARunAndDropsItsTasks) {
  const cv::Mat frame(360, 640, CV_8UC3, cv::Scalar(90, 90, 90));
  record.calibrator.StartCapture();
  record.Update(&frame, false, check);
  EXPECT_TRUE(record.calibrator.detection.HasTask());
  record.Update(&frame, true, check);
  EXPECT_TRUE(record.mocap_running);
  EXPECT_EQ(record.calibrator.state, IntrinsicCalibrator::Idle);
  // The run is idle at once, but its detection may still be working and keeps its slot until later
  // updates collect it. The loop waits on the real clock, since now stands still.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (record.calibrator.detection.HasTask() && std::chrono::steady_clock::now() < deadline) {
    record.Update(&frame, true, check);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(record.calibrator.detection.HasTask());
  EXPECT_TRUE(record.calibrator.status.empty()) << "the dropped capture says nothing";
  EXPECT_EQ(record.calibrator.state, IntrinsicCalibrator::Idle);
}

// Taking the lens clears the request, so a second call returns nothing. The matrices must be deep
// copies, or later changes to the calibrator's lens would show up in the one handed out.
TEST_F(LensCalibrationRecordTest, HandsOutASavedLensOnce) {
  EXPECT_FALSE(record.TakeSavedLens().has_value());
  record.calibrator.intrinsics.K.at<double>(0, 0) = 612.5;
  record.calibrator.intrinsics.D.at<double>(0) = -0.2;
  record.calibrator.Save();
  std::optional<CameraIntrinsics> lens = record.TakeSavedLens();
  ASSERT_TRUE(lens.has_value());
  EXPECT_FALSE(record.calibrator.save_requested);
  EXPECT_EQ(lens->K.at<double>(0, 0), 612.5);
  EXPECT_EQ(lens->D.at<double>(0), -0.2);
  EXPECT_NE(lens->K.data, record.calibrator.intrinsics.K.data) << "a copy of its own";
  EXPECT_FALSE(record.TakeSavedLens().has_value());
}

}  // namespace
}  // namespace quorvel
