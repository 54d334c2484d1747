// Single-sheet views and quads made from the floor studio's truth, for the camera solve and
// bundle adjustment tests: every sheet's true pose in every camera and its projected corners.
#pragma once

#include "pipeline/calibrate/FloorSheetBundleAdjust.h"
#include "pipeline/calibrate/FloorSheetDetection.h"
#include "support/FloorSheetStudio.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace quorvel::testing {

// The true pose of sheet `sheet` in camera `camera` (sheet to camera) with its projected
// corners in template order.
inline floor_sheets::SheetView TrueView(const FloorSheetStudio& studio, int camera, int sheet) {
  const FloorCamera& c = studio.Cameras()[camera];
  const StudioSheet& s = studio.Sheets()[sheet];
  const double cos_yaw = std::cos(s.yaw_rad), sin_yaw = std::sin(s.yaw_rad);
  const cv::Matx33d sheet_to_floor(cos_yaw, -sin_yaw, 0.0, sin_yaw, cos_yaw, 0.0, 0.0, 0.0, 1.0);
  floor_sheets::SheetView view;
  view.R = c.r.t() * sheet_to_floor;
  view.t = c.r.t() * (cv::Vec3d(s.x_m, s.y_m, 0.0) - c.center);
  view.corners = studio.SheetCorners(camera, sheet);
  return view;
}

// Per camera, per sheet, the true views (storage for CameraViews pointers).
inline std::vector<std::vector<floor_sheets::SheetView>> TrueViews(const FloorSheetStudio& studio) {
  std::vector<std::vector<floor_sheets::SheetView>> views(studio.Cameras().size());
  for (std::size_t c = 0; c < views.size(); ++c) {
    for (std::size_t s = 0; s < studio.Sheets().size(); ++s) {
      views[c].push_back(TrueView(studio, static_cast<int>(c), static_cast<int>(s)));
    }
  }
  return views;
}

inline floor_sheets::CameraViews Pointers(
    const std::vector<std::vector<floor_sheets::SheetView>>& views) {
  floor_sheets::CameraViews pointers(views.size());
  for (std::size_t c = 0; c < views.size(); ++c) {
    for (const floor_sheets::SheetView& v : views[c]) pointers[c].push_back(&v);
  }
  return pointers;
}

// Per camera, the true quads of every sheet as the detector would order them, in sheet order.
inline std::vector<std::vector<floor_sheets::Quad>> TrueQuads(const FloorSheetStudio& studio) {
  std::vector<std::vector<floor_sheets::Quad>> quads(studio.Cameras().size());
  for (std::size_t c = 0; c < quads.size(); ++c) {
    for (std::size_t s = 0; s < studio.Sheets().size(); ++s) {
      quads[c].push_back(floor_sheets::OrderCorners(
          studio.SheetCorners(static_cast<int>(c), static_cast<int>(s))));
    }
  }
  return quads;
}

}  // namespace quorvel::testing
