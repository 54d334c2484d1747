// Every camera placed in one floor frame from plain sheets lying on the floor, each seen by every
// camera: single-sheet poses per detected quad, the matching of quads to physical sheets across
// cameras (an exhaustive search over camera 0's quads, a branch and bound per further camera),
// a joint fit of all poses with the camera matrices fixed and a second one with free focal
// lengths as a diagnosis of the lens calibration.
//
// The floor frame: origin at the centroid of the sheet centres, in the sheets' plane; z up
// towards the cameras; y horizontal, from the centroid of the camera centres towards the sheets;
// x = y cross z. Metres. The quads come from undistorted images: distortion is no input.
//
// Thread safety: a pure function; each call works on its own data.
#pragma once

#include "pipeline/calibrate/FloorSheetDetection.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::floor_sheets {

struct Options {
  int sheets = 3;                          // sheets on the floor; every camera must see them all
  double sheet_width_m = 0.297;            // extent along the sheet template's x axis
  double sheet_height_m = 0.21;            // extent along the sheet template's y axis
  double max_single_sheet_error_px = 2.0;  // a single-sheet pose must have a smaller RMS error
  double max_reprojection_px = 2.0;        // the joint fit fails above this corner error
  std::uint64_t max_candidates = 8;        // only this many quads of each camera are used
};

struct CameraPose {
  cv::Matx33d R = cv::Matx33d::eye();  // camera to floor: columns are the camera axes
  cv::Vec3d center{0.0, 0.0, 0.0};     // optical centre in the floor frame, metres
};

struct SheetPose {
  double x = 0.0;    // metres
  double y = 0.0;    // metres
  double yaw = 0.0;  // radians about z, not wrapped
};

struct CameraFit {
  double max_px = 0.0;       // largest corner error of the camera in the fixed-focal fit
  double focal_ratio = 1.0;  // the free-focal fit's scale of the camera's focal lengths
};

struct Result {
  bool ok = false;
  std::string message;
  std::vector<CameraPose> poses;              // per camera, input order
  std::vector<std::vector<int>> sheet_quads;  // per camera, per sheet: index of its quad
  std::vector<SheetPose> sheet_poses;         // per sheet
  double reprojection_mean_px = 0.0;          // fixed-focal fit
  double reprojection_max_px = 0.0;           // fixed-focal fit
  double single_sheet_rotation_deg = 0.0;     // largest disagreement between single sheets
  double single_sheet_translation_m = 0.0;    // largest disagreement between single sheets
  std::vector<CameraFit> camera_fits;         // per camera
  double free_focal_max_px = 0.0;             // free-focal fit
};

// Solves the cameras from their quads (one list per camera, largest first) and camera matrices.
// Every failure is reported in the result (ok false and a message); only OpenCV's exceptions
// and std::bad_alloc pass through.
Result Calibrate(const std::vector<std::vector<Quad>>& quads,
                 const std::vector<cv::Matx33d>& K,
                 const Options& options);

}  // namespace quorvel::floor_sheets
