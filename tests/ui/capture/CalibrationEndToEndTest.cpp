// The calibration windows end to end on a real project controller and a running capture
// controller: two cameras of the floor studio (serving its rendered webcam frames as MJPEG) are
// added through the Cameras window's add list, given the studio's lenses through a saved lens
// calibration, and placed from the floor sheets through the Floor & Origin window, whose
// "Apply" lands the solved poses in the project's cameras.json.
#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "capture/MocapController.h"
#include "core/CameraData.h"
#include "pipeline/calibrate/FloorTruthErrors.h"
#include "support/FloorSheetStudio.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/CameraCalibrationState.h"
#include "ui/capture/CamerasWindow.h"
#include "ui/capture/CamerasWindowTesting.h"
#include "ui/capture/FloorOriginWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::FloorSheetStudio;
using ::testing::HasSubstr;
using testing::UiHarness;

std::string StartCapture() { return IconLabel(kIconPlay, "Start capture"); }

std::string DeviceId(std::size_t camera) { return "usb-floor-" + std::to_string(camera); }

const CameraData* FindCamera(const std::vector<CameraData>& cameras, const std::string& id) {
  for (const CameraData& camera : cameras) {
    if (camera.id_path == id) return &camera;
  }
  return nullptr;
}

// The cameras of a project's cameras.json; none while it cannot be read (it is replaced whole,
// so it never holds a part of a list).
std::vector<CameraData> SavedCameras(const fs::path& file) {
  std::ifstream in(file);
  const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (document.is_discarded() || !document.contains("cameras")) return {};
  return CameraConfigsFromJson(document.at("cameras"), file.string());
}

class CalibrationEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(__SANITIZE_THREAD__)
    // OpenCV hands its parallel loops (the floor solve's undistortion) to TBB workers whose
    // hand-over ThreadSanitizer cannot see; run them on the calling thread so that what it
    // checks is the windows' sharing with the controllers and the solve's task.
    cv::setNumThreads(0);
#endif
  }
};

TEST_F(CalibrationEndToEndTest, CamerasAddedGivenLensesAndPlacedFromTheFloorSheets) {
  // The standard floor studio's first two cameras, at the size of a camera the add list makes.
  const FloorSheetStudio studio = FloorSheetStudio::Standard(2, 640, 360);
  std::vector<testing::SyntheticCamera> devices;
  for (std::size_t c = 0; c < 2; ++c) {
    testing::SyntheticCamera device;
    device.id = DeviceId(c);
    device.name = "Floor Cam " + std::to_string(c + 1);
    device.size = cv::Size(640, 360);
    device.phase_ms = 3.0 * static_cast<double>(c);
    device.payloads =
        testing::MjpegFrames(studio.Frames(static_cast<int>(c), 40, 17 + static_cast<int>(c)));
    devices.push_back(std::move(device));
  }
  auto source = std::make_shared<testing::SyntheticCameraSource>(std::move(devices));

  testing::TempDir folder;
  std::unique_ptr<ProjectController> project = testing::MakeProjectController(folder / "project");
  const fs::path project_folder = project->ProjectPath();
  project->Start();
  MocapController mocap(*project, source);
  mocap.Start();

  auto selection = std::make_shared<CameraSelection>();
  CamerasWindow cameras_window(*project, mocap, selection);
  FloorOriginWindow floor_window(*project, mocap);
  UiFrame frame = MakeUiFrame(nullptr);
  // Each window alone, at its own spot, on the capture controller's latest frame: the two
  // windows share labels ("Start capture") that a click must not confuse.
  const UiHarness::DrawFn draw_cameras = [&] {
    frame = MakeUiFrame(mocap.Frame());
    testing::PinWindow(cameras_window, ImVec2(0, 0), ImVec2(520, 780));
    cameras_window.Render(frame);
  };
  const UiHarness::DrawFn draw_floor = [&] {
    frame = MakeUiFrame(mocap.Frame());
    testing::PinWindow(floor_window, ImVec2(0, 0), ImVec2(420, 780));
    floor_window.Render(frame);
  };
  const auto project_cameras = [&] { return project->cameras()->cameras; };

  // Both devices added through the add list, one after the other.
  UiHarness ui;
  for (std::size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE("adding camera " + std::to_string(c + 1));
    const std::string name = "Floor Cam " + std::to_string(c + 1);
    ASSERT_TRUE(ui.FramesUntil(draw_cameras, [&] {
      for (const platform::CameraDeviceInfo& device : cameras_window.Devices()) {
        if (device.id == DeviceId(c)) return true;
      }
      return false;
    }));
    ASSERT_TRUE(ui.Click("##add_camera", draw_cameras));
    ui.Frame(draw_cameras);  // the popup's first frame only measures it
    ASSERT_TRUE(ui.Click(name, draw_cameras));
    ASSERT_TRUE(ui.FramesUntil(
        draw_cameras, [&] { return FindCamera(project_cameras(), DeviceId(c)) != nullptr; }));
    EXPECT_EQ(selection->camera, DeviceId(c)) << "the added camera is picked";
  }
  ASSERT_EQ(project_cameras().size(), 2u);

  // Each camera picked in its row, and its lens saved as its calibration would save it: the
  // studio's K and D.
  for (std::size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE("lens of camera " + std::to_string(c + 1));
    ui.Frame(draw_cameras);
    ui.ClickAt(ui.FindItems("##row").at(c).rect.GetCenter(), draw_cameras);
    ASSERT_EQ(selection->camera, DeviceId(c));
    LensCalibrationRecord* record = cameras_window.Record(DeviceId(c));
    ASSERT_NE(record, nullptr);
    record->calibrator.intrinsics.K = cv::Mat(studio.Cameras()[c].k, true);
    record->calibrator.intrinsics.D = studio.Cameras()[c].d.clone();
    record->calibrator.save_requested = true;
    ASSERT_TRUE(ui.FramesUntil(draw_cameras, [&] {
      const std::vector<CameraData> listed = project_cameras();
      const CameraData* camera = FindCamera(listed, DeviceId(c));
      return camera != nullptr && LensCalibrated(*camera);
    }));
  }

  // The floor capture on the cameras' live pictures, then "Apply".
  FloorSheetCalibrationPanel& panel = floor_window.Panel();
  ASSERT_TRUE(ui.FramesUntil(draw_floor, [&] {
    const testing::UiItem* start = ui.FindItem(StartCapture());
    return mocap.GetState() == MocapController::kPreview && start != nullptr && !start->Disabled();
  })) << "both cameras show pictures";
  ASSERT_TRUE(ui.Click(StartCapture(), draw_floor));
  ASSERT_EQ(panel.phase, FloorSheetCalibrationPanel::Phase::Capturing);
  // The capture and the solve may take long on a busy machine: the wait fails only when neither
  // a frame is taken nor the phase moves on for a long while (the solve itself reports nothing,
  // so it has the whole bound).
  ASSERT_TRUE(ui.FramesWhileMoving(
      draw_floor,
      [&] { return panel.phase == FloorSheetCalibrationPanel::Phase::Done; },
      [&] {
        std::string progress = std::to_string(static_cast<int>(panel.phase));
        for (const std::vector<cv::Mat>& frames : panel.run_frames) {
          progress += " " + std::to_string(frames.size());
        }
        return progress;
      },
      std::chrono::seconds(300)));
  ASSERT_NE(panel.solved, nullptr);
  ASSERT_TRUE(panel.solved->result.ok) << panel.solved->result.message;
  EXPECT_THAT(ui.DrawnText(), HasSubstr("Calibration found"));
  const floor_sheets::Result solved = panel.solved->result;
  ASSERT_TRUE(ui.Click("Apply", draw_floor));
  // cameras.json holds the solved poses once the project has saved both commands.
  std::vector<CameraData> saved;
  ASSERT_TRUE(ui.FramesUntil(draw_floor, [&] {
    saved = SavedCameras(project_folder / "cameras.json");
    return saved.size() == 2 && HasPosition(saved[0]) && HasPosition(saved[1]);
  }));
  floor_sheets::Result placed;
  placed.poses.resize(2);
  for (std::size_t c = 0; c < 2; ++c) {
    const CameraData* camera = FindCamera(saved, DeviceId(c));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(cv::norm(camera->intrinsics.K, cv::Mat(studio.Cameras()[c].k), cv::NORM_INF), 0.0);
    placed.poses[c].R = cv::Matx33d(camera->extrinsics.R);
    placed.poses[c].center = cv::Vec3d(camera->extrinsics.t);
    EXPECT_EQ(cv::norm(placed.poses[c].center - solved.poses[c].center), 0.0)
        << "the solved position itself";
    EXPECT_EQ(cv::norm(placed.poses[c].R - solved.poses[c].R, cv::NORM_INF), 0.0)
        << "the solved rotation itself";
  }
  const testing::FloorTruthErrors errors = testing::CompareWithTruth(placed, studio);
  std::cout << "saved poses: " << errors << "\n";
  // The solve's accuracy at 640 pixels with two cameras is about 4 cm (6.9 cm without the
  // lenses' distortion); swapped cameras or a transposed rotation put one metres or tens of
  // degrees off.
  EXPECT_LT(errors.centre_m, 0.06);
  EXPECT_LT(errors.orientation_deg, 0.5);

  // Both position badges are done.
  ASSERT_TRUE(ui.FramesUntil(draw_cameras, [&] {
    return ui.DrawnText().find("Lens 2/2    Position 2/2") != std::string::npos;
  }));
  const std::vector<testing::UiItem> badges = ui.FindItems("##badge");
  ASSERT_EQ(badges.size(), 4u);  // K and RT of each row
  for (const std::size_t rt : {1u, 3u}) {
    ui.HoverAt(badges[rt].rect.GetCenter(), draw_cameras);
    EXPECT_THAT(ui.DrawnText(), HasSubstr("Position (A4 floor): done"));
  }
  mocap.Stop();
  project->Stop();
}

}  // namespace
}  // namespace quorvel
