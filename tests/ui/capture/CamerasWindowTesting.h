// A test host for the Cameras window: the real project controller on a folder of the test (its
// cameras set through the test access, the commands the window posts drained from it), a
// synthetic camera source whose devices can be unplugged, a made-up steady clock and the
// capture state the window reads, with the window at a fixed spot and size.
#pragma once

#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/UiFrame.h"
#include "capture/MocapController.h"
#include "project/ProjectController.h"
#include "support/ProjectControllerTesting.h"
#include "support/SyntheticCameraSource.h"
#include "support/TempDir.h"
#include "support/UiHarness.h"
#include "ui/capture/CamerasWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

inline constexpr std::int64_t kSecond_ns = 1'000'000'000;

// A device of the synthetic source.
inline SyntheticCamera Device(std::string id, std::string name) {
  SyntheticCamera camera;
  camera.id = std::move(id);
  camera.name = std::move(name);
  camera.payloads.push_back({0xFF, 0xD8, 0xFF, 0xD9});  // never read: the window only lists
  return camera;
}

// A project camera as the add list makes one, with `name`.
inline CameraData ProjectCamera(const std::string& id, const std::string& name) {
  CameraData camera;
  camera.id_path = id;
  camera.name = name;
  camera.intrinsics.K = cv::Mat::zeros(3, 3, CV_64F);
  camera.intrinsics.D = cv::Mat::zeros(5, 1, CV_64F);
  camera.extrinsics.R = cv::Mat::eye(3, 3, CV_64F);
  camera.extrinsics.t = cv::Mat::zeros(3, 1, CV_64F);
  return camera;
}

struct CamerasHost {
  explicit CamerasHost(std::vector<SyntheticCamera> devices = {}) : source(std::move(devices)) {}

  TempDir folder;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  SyntheticCameraSource source;
  std::int64_t now_ns = 500 * kSecond_ns;
  std::int32_t state = MocapController::kPreview;
  std::shared_ptr<CameraSelection> selection = std::make_shared<CameraSelection>();
  CamerasWindow window{
      *project, CaptureLink{[this] { return state; }, {}, {}, &source, {}}, selection, [this] {
        return now_ns;
      }};
  UiFrame frame = MakeUiFrame(nullptr);
  float width = 520.0f;

  void Draw() {
    PinWindow(window, ImVec2(0, 0), ImVec2(width, 780));
    window.Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }

  void SetCameras(std::vector<CameraData> cameras) {
    ProjectControllerTesting::SetCameras(*project, std::move(cameras));
  }
  std::vector<ProjectCommand> Posted() { return project->DrainForTest(); }
};

}  // namespace quorvel::testing
