// Every disabled button of the calibration panels says why when the pointer rests on it: the
// lens panel's Start capture, the camera settings' resolution and turn while the lens is being
// calibrated, and the floor and origin panel's Start capture, Apply buttons and standing pose
// capture. A background solve still in flight is held at a gate until the case ends.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "support/CaseLabel.h"
#include "support/UiHarness.h"
#include "ui/capture/CameraSettingsPanel.h"
#include "ui/capture/FloorPanelTesting.h"
#include "ui/capture/LensPanelTesting.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <future>
#include <ostream>
#include <string>

namespace quorvel {
namespace {

using testing::UiHarness;

const std::string kStartCapture = IconLabel(kIconPlay, "Start capture");

// The panels of the calibration windows, one of them drawn, and a gate that holds a solve.
struct Scene {
  enum class Drawn { kFloor, kLens, kSettings };

  Scene() {
    floor.cameras = {testing::PlacedCamera("/dev/a", "Left"),
                     testing::PlacedCamera("/dev/b", "Right")};
    floor.images = {cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30)),
                    cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 50, 60))};
    camera.id_path = "usb/a";
    camera.name = "Desk";
  }
  // The held solves end before the panels that wait for them go.
  ~Scene() { gate.set_value(); }

  // A solve that runs until the scene ends, and whose outcome is dropped.
  template <typename T>
  void HoldSolve(TaskSlot<T>& slot) {
    ASSERT_TRUE(slot.Launch([released = released] {
      released.wait();
      return T{};
    }));
    slot.Discard();
  }

  void Draw() {
    switch (drawn) {
      case Drawn::kFloor:
        floor.Draw();
        break;
      case Drawn::kLens:
        lens.Draw();
        break;
      case Drawn::kSettings: {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(420, 780), ImGuiCond_Always);
        ImGui::Begin("Cameras###calibration.cameras");
        CameraEdits edits;
        CameraSettingsPanel(record).Render(camera, camera.name, edits);
        ImGui::End();
        break;
      }
    }
  }

  Drawn drawn = Drawn::kFloor;
  testing::FloorPanelHost floor;
  testing::LensPanelHost lens;
  LensCalibrationRecord record{"usb/a"};
  CameraData camera;
  std::promise<void> gate;
  std::shared_future<void> released = gate.get_future().share();
};

struct ReasonCase {
  std::string label;
  std::function<void(Scene&)> prepare;
  std::string button;
  std::string reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.label; }

class CalibrationDisabledReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(CalibrationDisabledReasons, TheDisabledButtonSaysWhy) {
  const ReasonCase& c = GetParam();
  UiHarness ui;
  Scene scene;
  c.prepare(scene);
  const auto draw = [&scene] { scene.Draw(); };
  ui.Frames(2, draw);
  const testing::UiItem* button = ui.FindItem(c.button);
  ASSERT_NE(button, nullptr) << ui.DrawnText();
  EXPECT_TRUE(button->Disabled());
  EXPECT_EQ(ui.DrawnText().find(c.reason), std::string::npos) << "shown before the hover";
  ASSERT_TRUE(ui.Hover(c.button, draw));
  EXPECT_NE(ui.DrawnText().find(c.reason), std::string::npos) << ui.DrawnText();
}

const ReasonCase kReasonCases[] = {
    {"LensStartWithTheCameraDisconnected",
     [](Scene& s) {
       s.drawn = Scene::Drawn::kLens;
       s.lens.connected = false;
     },
     kStartCapture,
     "The camera is not connected"},
    {"LensStartWhileTheLastSolveRuns",
     [](Scene& s) {
       s.drawn = Scene::Drawn::kLens;
       s.HoldSolve(s.lens.calibrator.solve);
     },
     kStartCapture,
     "The last capture is still being solved"},
    {"CameraTurnWhileTheLensIsCalibrated",
     [](Scene& s) {
       s.drawn = Scene::Drawn::kSettings;
       s.record.calibrator.state = IntrinsicCalibrator::Capturing;
     },
     kIconRotateLeft.utf8,
     "Not while the lens is being calibrated"},
    {"FloorStartWithoutAPicture",
     [](Scene& s) { s.floor.images[1] = cv::Mat(); },
     kStartCapture,
     "No picture yet from Right"},
    {"FloorStartWhileTheLastSolveRuns",
     [](Scene& s) { s.HoldSolve(s.floor.panel.solve); },
     kStartCapture,
     "The last capture is still being solved"},
    {"FloorApplyOfAFailedSolve",
     [](Scene& s) {
       FloorSheetCalibrationPanel& panel = s.floor.panel;
       panel.run_cameras = {"/dev/a", "/dev/b"};
       panel.phase = FloorSheetCalibrationPanel::Phase::Done;
       panel.solved = std::make_unique<FloorSheetCalibrationPanel::Solved>();
       panel.solved->result.ok = false;
       panel.solved->result.message = "Camera 2 sees 1 of 3 sheets.";
       panel.solved->sheets = {{}, {}};
     },
     "Apply",
     "Nothing to apply: the sheets gave no calibration"},
    {"StandingPoseWhileTheActorIsNotTracked",
     [](Scene& s) { s.floor.mocap_running = true; },
     "Capture standing pose (starts in 5 s)",
     "The actor is not tracked yet"},
    {"OriginApplyOfAnUnusablePose",
     [](Scene& s) {
       s.floor.mocap_running = true;
       s.floor.panel.origin_phase = FloorSheetCalibrationPanel::OriginPhase::Done;
       s.floor.panel.origin.ok = false;
       s.floor.panel.origin.message = "The actor moved too much.";
     },
     "Apply",
     "Nothing to apply: the standing pose could not be used"},
};

INSTANTIATE_TEST_SUITE_P(Buttons,
                         CalibrationDisabledReasons,
                         ::testing::ValuesIn(kReasonCases),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
