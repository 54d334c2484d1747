// A test host for the lens panel and its overlay: a calibrator on a made-up steady clock, the
// camera's connection, and the cameras window around the panel, drawn in an ImGui context with
// the camera view beside the panel; plus board views that a solve accepts.
#pragma once

#include "app/toolkit/ImageView.h"
#include "pipeline/calibrate/IntrinsicCalibrator.h"
#include "ui/capture/LensCalibrationPanel.h"

#include <imgui.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::testing {

inline constexpr std::int64_t kLensSecond = 1'000'000'000;

// The stand-in camera picture under the overlay.
inline constexpr ImU32 kPictureGrey = IM_COL32(90, 90, 90, 255);

struct LensPanelHost {
  std::int64_t now_ns = 100 * kLensSecond;
  bool connected = true;
  IntrinsicCalibrator calibrator{"cam/lens", [this] { return now_ns; }};
  // Where the camera view lies beside the panel, and the image's turn.
  ImVec2 view_min{440.0f, 40.0f};
  ImVec2 view_size{320.0f, 320.0f};
  int rotation = 0;
  // The view of the last frame.
  ImageView view;

  // One frame of the window: the panel on the left, the camera view's overlay on the right.
  void Draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(420, 780), ImGuiCond_Always);
    ImGui::Begin("Cameras###capture.cameras");
    LensCalibrationPanel(calibrator).RenderPanel(connected);
    const cv::Size size =
        calibrator.image_size.width > 0 ? calibrator.image_size : cv::Size(640, 360);
    view = FitImageView(view_min, view_size, size.width, size.height, rotation);
    // A plain grey picture stands in for the camera image.
    ImGui::GetBackgroundDrawList()->AddRectFilled(view.min, view.max, kPictureGrey);
    LensCalibrationPanel(calibrator).DrawCoverage(view, ImGui::GetForegroundDrawList());
    ImGui::End();
  }
  std::function<void()> Drawer() {
    return [this] { Draw(); };
  }
};

// `count` views of the 8 x 6 board seen by a 640 x 360 camera of fx = fy = 500 without
// distortion, tilted and moved about so that a solve pins the lens down; view i's corners are
// distinct from every other view's.
inline std::vector<std::vector<cv::Point2f>> ProjectedBoardViews(int count) {
  const cv::Matx33d k(500, 0, 320, 0, 500, 180, 0, 0, 1);
  std::vector<std::vector<cv::Point2f>> views;
  for (int i = 0; i < count; ++i) {
    const double a = 0.35 * std::sin(1.3 * i + 0.4);
    const double b = 0.35 * std::cos(0.9 * i + 0.2);
    const cv::Vec3d rvec(a, b, 0.1 * i);
    const cv::Vec3d tvec(-0.09 + 0.01 * (i % 5), -0.06 + 0.012 * (i % 3), 0.45 + 0.03 * i);
    std::vector<cv::Point2f> corners;
    cv::projectPoints(
        IntrinsicCalibrator::BoardObjectPoints(), rvec, tvec, k, cv::noArray(), corners);
    views.push_back(std::move(corners));
  }
  return views;
}

// A shown result of `errors.size()` views with these per-view errors and K with fx = 812.
inline void ShowResult(IntrinsicCalibrator& c,
                       const std::vector<double>& errors,
                       double focal_rel_std = 0.004,
                       double coverage_fraction = 0.75) {
  const int n = static_cast<int>(errors.size());
  c.image_points = ProjectedBoardViews(n);
  c.object_points.assign(errors.size(), IntrinsicCalibrator::BoardObjectPoints());
  c.image_size = cv::Size(640, 360);
  c.coverage = IntrinsicCalibrator::Coverage(c.image_points, c.image_size);
  c.view_errors = errors;
  c.intrinsics.K = (cv::Mat_<double>(3, 3) << 812.0, 0, 320, 0, 812.0, 180, 0, 0, 1);
  c.intrinsics.D = cv::Mat::zeros(1, 5, CV_64F);
  c.rms_px = 0.4123f;
  c.focal_rel_std = focal_rel_std;
  c.coverage_fraction = coverage_fraction;
  c.hovered_view = -1;
  c.state = IntrinsicCalibrator::Done;
}

}  // namespace quorvel::testing
