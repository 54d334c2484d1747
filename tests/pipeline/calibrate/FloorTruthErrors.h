// How far a floor solve lies from the floor studio's truth: camera centres, camera
// orientations and sheet centres, each the largest over the cameras or sheets. Result sheets
// are matched to the nearest true sheet (the solve numbers them by camera 0's detections).
#pragma once

#include "pipeline/calibrate/FloorSheetCalibrate.h"
#include "support/FloorSheetStudio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

namespace quorvel::testing {

struct FloorTruthErrors {
  double centre_m = 0.0;
  double orientation_deg = 0.0;
  double sheet_m = 0.0;
};

inline std::ostream& operator<<(std::ostream& out, const FloorTruthErrors& e) {
  return out << "centres " << e.centre_m * 100.0 << " cm, orientations " << e.orientation_deg
             << " deg, sheets " << e.sheet_m * 100.0 << " cm";
}

inline double RotationAngleDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
  const double c = (cv::trace(a.t() * b) - 1.0) / 2.0;
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / 3.141592653589793;
}

inline FloorTruthErrors CompareWithTruth(const floor_sheets::Result& result,
                                         const FloorSheetStudio& studio) {
  FloorTruthErrors errors;
  const auto& cameras = studio.Cameras();
  for (std::size_t c = 0; c < cameras.size() && c < result.poses.size(); ++c) {
    errors.centre_m =
        std::max(errors.centre_m, cv::norm(result.poses[c].center - cameras[c].center));
    errors.orientation_deg =
        std::max(errors.orientation_deg, RotationAngleDeg(result.poses[c].R, cameras[c].r));
  }
  for (const floor_sheets::SheetPose& sheet : result.sheet_poses) {
    double nearest = std::numeric_limits<double>::infinity();
    for (const StudioSheet& truth : studio.Sheets()) {
      nearest = std::min(nearest, std::hypot(sheet.x - truth.x_m, sheet.y - truth.y_m));
    }
    errors.sheet_m = std::max(errors.sheet_m, nearest);
  }
  return errors;
}

}  // namespace quorvel::testing
