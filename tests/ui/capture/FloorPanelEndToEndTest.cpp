// The floor section end to end: the floor studio's rendered webcam frames (with the figure
// walking through) as the cameras' latest images, frame by frame, clicked through the panel.
#include "app/toolkit/Icons.h"
#include "pipeline/calibrate/FloorTruthErrors.h"
#include "support/FloorSheetStudio.h"
#include "support/HeldFileSystem.h"
#include "support/LogCapture.h"
#include "support/ProcessProgress.h"
#include "support/SetUpNeeds.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "support/WaitFor.h"
#include "ui/capture/FloorPanelTesting.h"
#include "ui/capture/FloorSheetCalibrationPanel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

namespace quorvel {
namespace {

using testing::FloorPanelHost;
using testing::FloorSheetStudio;
using ::testing::HasSubstr;
using testing::UiHarness;

const std::string kStartCapture = std::string(kIconPlay.utf8) + "  Start capture";

struct StudioRun {
  FloorSheetStudio studio = FloorSheetStudio::Standard(3, 640, 360);
  std::vector<std::vector<cv::Mat>> frames;  // per camera, the webcam frames

  StudioRun() {
    for (int camera = 0; camera < 3; ++camera) {
      frames.push_back(studio.Frames(camera, 40, static_cast<std::uint64_t>(17 + camera)));
    }
  }

  // The project's cameras with the studio's lenses, not yet placed.
  void Setup(FloorPanelHost& host) const {
    host.cameras.clear();
    host.images.clear();
    for (int camera = 0; camera < 3; ++camera) {
      CameraData data;
      data.id_path = "/dev/video" + std::to_string(camera);
      data.name = "Cam " + std::to_string(camera + 1);
      data.intrinsics.K = cv::Mat(studio.Cameras()[camera].k, true);
      data.intrinsics.D = studio.Cameras()[camera].d.clone();
      host.cameras.push_back(data);
      host.images.push_back(frames[camera][0]);
    }
  }

  // Shows frame `index` (the last one once the figure has gone through) on every camera.
  void Show(FloorPanelHost& host, std::size_t index) const {
    for (std::size_t camera = 0; camera < frames.size(); ++camera) {
      host.images[camera] = frames[camera][std::min(index, frames[camera].size() - 1)];
    }
  }
};

// Where a floor solve has got to: the panel's phase and the CPU time of the threads other than
// the GUI loop's. The solve reports nothing on its way, but while it works its task's thread
// (and the threads it hands its loops to) take CPU time; a solve that hangs takes none.
testing::ProgressValue SolveProgress(const FloorPanelHost& host) {
  return std::to_string(static_cast<int>(host.panel.phase)) + " " + testing::OtherThreadsProgress();
}

// Captures frame by frame, each GUI frame 100 ms apart so that every one is grabbed, then waits
// for the solve however long it takes while it works.
void CaptureAndSolveRest(UiHarness& ui, FloorPanelHost& host, const StudioRun& run) {
  std::size_t index = 0;
  while (host.panel.phase == FloorSheetCalibrationPanel::Phase::Capturing) {
    run.Show(host, index++);
    host.now_ns += 100'000'000 - testing::kGuiFrameNs;
    ui.Frame(host.Drawer());
  }
  if (host.panel.phase == FloorSheetCalibrationPanel::Phase::Solving) {
    ui.FramesWhileMoving(
        host.Drawer(),
        [&] { return host.panel.phase != FloorSheetCalibrationPanel::Phase::Solving; },
        [&] { return SolveProgress(host); });
  }
  ASSERT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Done);
  ui.Frame(host.Drawer());
}

void CaptureAndSolve(UiHarness& ui, FloorPanelHost& host, const StudioRun& run) {
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  ASSERT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Capturing);
  CaptureAndSolveRest(ui, host, run);
}

class FloorPanelEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
    // OpenCV hands its parallel loops (the undistortion) to TBB workers whose hand-over
    // ThreadSanitizer cannot see; run them on the calling thread so that what it checks is the
    // panel's own sharing between the GUI thread and the solve's task.
    cv::setNumThreads(0);
#endif
    run_ = new StudioRun();
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }
  static StudioRun* run_;
};

StudioRun* FloorPanelEndToEndTest::run_ = nullptr;

TEST_F(FloorPanelEndToEndTest, SolvesKeepsTheAttemptAndAppliesTheSolvedPoses) {
  UiHarness ui;
  FloorPanelHost host;
  testing::TempDir project;
  host.panel.attempts_dir = project.path() / "calibration" / "floor";
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  when.tm_isdst = -1;
  host.wall = std::mktime(&when);
  run_->Setup(host);
  CaptureAndSolve(ui, host, *run_);

  ASSERT_NE(host.panel.solved, nullptr);
  const floor_sheets::Result solved = host.panel.solved->result;
  ASSERT_TRUE(solved.ok) << solved.message;
  const std::filesystem::path folder = host.panel.attempts_dir / "20250102_030405";
  EXPECT_EQ(host.panel.solved->attempt_folder, folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "attempt.json"));
  EXPECT_TRUE(std::filesystem::exists(folder / "cam0.png"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Calibration found"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Kept in " + folder.string()));
  ASSERT_EQ(host.panel.thumbnail_images.size(), 3u);
  for (const cv::Mat& thumbnail : host.panel.thumbnail_images) {
    EXPECT_EQ(thumbnail.type(), CV_8UC3);
    EXPECT_EQ(thumbnail.cols, 640);
  }

  ASSERT_TRUE(ui.Click("Apply", host.Drawer()));
  ASSERT_EQ(host.panel.pending_extrinsics.size(), 3u);
  floor_sheets::Result applied;
  applied.poses.resize(3);
  for (std::size_t i = 0; i < 3; ++i) {
    const ProjectSetCameraExtrinsicsCommand& c = host.panel.pending_extrinsics[i];
    EXPECT_EQ(c.camera_id, host.cameras[i].id_path);
    EXPECT_EQ(cv::norm(c.R, cv::Mat(solved.poses[i].R), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(c.t, cv::Mat(solved.poses[i].center), cv::NORM_INF), 0.0);
    applied.poses[i].R = cv::Matx33d(c.R);
    applied.poses[i].center = cv::Vec3d(c.t);
  }
  // The solve's bounds for a 640-pixel studio against the truth.
  const testing::FloorTruthErrors errors = testing::CompareWithTruth(applied, run_->studio);
  std::cout << "applied poses: " << errors << "\n";
  EXPECT_LT(errors.centre_m, 0.05);
  EXPECT_LT(errors.orientation_deg, 0.5);
  EXPECT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Idle);
}

TEST_F(FloorPanelEndToEndTest, NoAttemptFolderWithoutAProject) {
  UiHarness ui;
  FloorPanelHost host;
  run_->Setup(host);
  host.panel.capture_s = 1.0f;
  CaptureAndSolve(ui, host, *run_);
  ASSERT_NE(host.panel.solved, nullptr);
  EXPECT_TRUE(host.panel.solved->attempt_folder.empty());
  EXPECT_THAT(ui.DrawnText(), ::testing::Not(HasSubstr("Kept in")));
}

TEST_F(FloorPanelEndToEndTest, AFailingSolveIsShownAsAFailedResult) {
  UiHarness ui;
  FloorPanelHost host;
  testing::LogCapture log;
  run_->Setup(host);
  // Three distortion coefficients are no OpenCV distortion model: the undistortion throws.
  host.cameras[1].intrinsics.D = (cv::Mat_<double>(1, 3) << -0.1, 0.05, 0.0);
  host.panel.capture_s = 1.0f;
  CaptureAndSolve(ui, host, *run_);
  ASSERT_NE(host.panel.solved, nullptr);
  EXPECT_FALSE(host.panel.solved->result.ok);
  EXPECT_FALSE(host.panel.solved->result.message.empty());
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Calibration failed"));
  EXPECT_THAT(ui.DrawnText(), HasSubstr(host.panel.solved->result.message.substr(0, 20)));
  EXPECT_THAT(log.Text(), HasSubstr("[Calibration] floor solve failed: "));
  ASSERT_TRUE(ui.Click("Retry", host.Drawer()));
  EXPECT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Idle);
}

// The GUI thread renders, resets and starts another capture while a floor solve runs on its
// task; under ThreadSanitizer this shows that the two share nothing but the slot. The attempt
// records go to a folder that stops answering, so the dropped solve waits at its end until the
// test lets it go: the Cancel and the refused start come while it runs, however fast it solves
// and however long the GUI thread is kept from running.
TEST_F(FloorPanelEndToEndTest, SolveRunsWhileTheGuiResetsAndStartsAnotherCapture) {
  testing::TempDir dir;
  UiHarness ui;
  FloorPanelHost host;
  // After the host: a test that fails with the solve held lets it go before the panel's slot
  // waits for it.
  testing::HeldFileSystem folder(dir.path() / "backing");
  QUORVEL_NEED(folder.Mounted(), "needs a FUSE mount: " << folder.Problem());
  host.panel.attempts_dir = folder.Root() / "floor";
  // Held from before the capture until the test lets it go, however slowly the solve reaches
  // its record; the bound is only for a fault that never lets it go.
  folder.HoldCalls({"floor", {}}, testing::kEventWithin);
  run_->Setup(host);
  // One-channel frames: their pixels are shared between the host and the task.
  host.panel.capture_s = 1.0f;
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  while (host.panel.phase == FloorSheetCalibrationPanel::Phase::Capturing) {
    host.now_ns += 100'000'000;
    ui.Frame(host.Drawer());
  }
  ASSERT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Solving);
  ui.Frames(3, host.Drawer());
  ASSERT_TRUE(ui.Click("Cancel", host.Drawer()));
  EXPECT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Idle);
  // While the dropped solve still runs, Start capture starts nothing and says why.
  ASSERT_TRUE(
      testing::WaitWhileMoving([&] { return folder.HeldNow() > 0; },
                               [&] { return SolveProgress(host); },
                               testing::WaitBounds{.event = "the solve to reach its record"},
                               std::chrono::milliseconds(10)));
  ui.Frame(host.Drawer());
  ASSERT_TRUE(ui.Hover(kStartCapture, host.Drawer()));
  EXPECT_THAT(ui.DrawnText(), HasSubstr("The last capture is still being solved"));
  ASSERT_TRUE(ui.Click(kStartCapture, host.Drawer()));
  EXPECT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Idle);
  // Once the dropped solve has been collected Start capture starts again, however long it still
  // works; the next attempt gets a folder of its own.
  host.wall += 1;
  EXPECT_FALSE(folder.GaveUp()) << "the hold ended by itself before the checks above";
  folder.Release();
  testing::StepsWhileMoving(
      [&] {
        ui.Frame(host.Drawer());
        ui.Click(kStartCapture, host.Drawer());
      },
      [&] { return host.panel.phase != FloorSheetCalibrationPanel::Phase::Idle; },
      [&] { return SolveProgress(host); });
  ASSERT_EQ(host.panel.phase, FloorSheetCalibrationPanel::Phase::Capturing);
  EXPECT_EQ(host.panel.solved, nullptr);
  CaptureAndSolveRest(ui, host, *run_);
  ASSERT_NE(host.panel.solved, nullptr);
  EXPECT_TRUE(host.panel.solved->result.ok) << host.panel.solved->result.message;
}

}  // namespace
}  // namespace quorvel
