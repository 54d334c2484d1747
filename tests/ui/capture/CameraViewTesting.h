// A test host for the Camera View window: the real project controller on a folder of the test
// (its cameras set through the test access), the camera texture cache, the window placed at a
// fixed spot and size, the frame it draws and the rectangle its tiles share.
#pragma once

#include "app/toolkit/CameraSelection.h"
#include "app/toolkit/UiFrame.h"
#include "project/ProjectController.h"
#include "render/CameraTextureCache.h"
#include "support/ProjectControllerTesting.h"
#include "support/TempDir.h"
#include "ui/capture/CameraViewWindow.h"
#include "ui/capture/PinnedWindow.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::testing {

inline constexpr const char* kCameraViewName = "Camera View###calibration.camera_view";

struct CameraViewHost {
  TempDir folder;
  std::unique_ptr<ProjectController> project = MakeProjectController(folder / "project");
  CameraTextureCache textures;
  CameraViewWindow window{"calibration.camera_view", true, *project, textures};
  UiFrame frame = MakeUiFrame(nullptr);
  ImVec2 position{0.0f, 0.0f};
  ImVec2 size{800.0f, 500.0f};

  ~CameraViewHost() { textures.Release(); }

  // The window keeps its size of first use (400 x 300) in its first frame; from the second on it
  // has `size` at `position`.
  void Draw() {
    PinWindow(kCameraViewName, position, size);
    window.Render(frame);
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }

  // The project's cameras, named as given (an empty name for none), 640 x 360 unless turned.
  void SetProjectCameras(const std::vector<std::string>& names) {
    std::vector<CameraData> cameras;
    for (std::size_t i = 0; i < names.size(); ++i) {
      CameraData& camera = cameras.emplace_back();
      camera.id_path = "usb/cam" + std::to_string(i);
      camera.name = names[i];
    }
    ProjectControllerTesting::SetCameras(*project, std::move(cameras));
  }

  // The region the tiles share in the last frame: the window's content rectangle.
  static ImRect Region() {
    const ImGuiWindow* window = ImGui::FindWindowByName(kCameraViewName);
    if (window == nullptr) return {};
    return ImRect(window->DC.CursorStartPos, window->WorkRect.Max);
  }
  // The window's draw list of the last frame.
  static const ImDrawList* DrawList() {
    const ImGuiWindow* window = ImGui::FindWindowByName(kCameraViewName);
    return window != nullptr ? window->DrawList : nullptr;
  }
};

}  // namespace quorvel::testing
