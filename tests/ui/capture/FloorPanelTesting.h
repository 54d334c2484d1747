// A test host for the floor and origin panel: a made-up steady and wall clock, a project's
// camera list with their latest images, and the window around the panel drawn in a windowless
// ImGui context.
#pragma once

#include "ui/capture/FloorSheetCalibrationPanel.h"

#include <imgui.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing {

// Nanoseconds of one GUI frame at 60 frames a second.
inline constexpr std::int64_t kGuiFrameNs = 16'666'667;

struct FloorPanelHost {
  std::int64_t now_ns = 1'000'000'000;
  std::time_t wall = 0;
  std::vector<CameraData> cameras;
  std::vector<cv::Mat> images;  // one per camera
  bool mocap_running = false;
  bool actors_ready = true;
  const FrameContext* frame = nullptr;
  FloorSheetCalibrationPanel panel{
      FloorPanelClock{[this] { return now_ns; }, [this] { return wall; }}};

  std::vector<CalibrationCamera> List() const {
    std::vector<CalibrationCamera> list;
    for (std::size_t i = 0; i < cameras.size(); ++i) list.push_back({&cameras[i], &images[i]});
    return list;
  }

  // One frame of the window; the clock then moves on by one GUI frame.
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(420, 780), ImGuiCond_Always);
    ImGui::Begin("Floor and origin###calibration.floor_origin");
    panel.Render(List(), mocap_running, actors_ready, frame);
    ImGui::End();
    now_ns += kGuiFrameNs;
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
};

// A camera with a calibrated lens (fx = 0.8 x width) and a place 2 m up.
inline CameraData PlacedCamera(const std::string& id, const std::string& name, int width = 64) {
  CameraData camera;
  camera.id_path = id;
  camera.name = name;
  camera.intrinsics.K = (cv::Mat_<double>(3, 3) << 0.8 * width,
                         0,
                         width / 2.0,
                         0,
                         0.8 * width,
                         width * 0.28,
                         0,
                         0,
                         1);
  camera.extrinsics.t = (cv::Mat_<double>(3, 1) << 1.0, -3.0, 2.0);
  return camera;
}

}  // namespace quorvel::testing
