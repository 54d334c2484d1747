// One attempt of the floor calibration, from every camera's median image to the solved cameras:
// undistort, find the sheets, solve; after a failed solve, look for the camera whose lens
// distortion is to blame by solving again with one camera's distortion left out at a time.
// FocalSuspects names the cameras whose free-focal fit disagrees with their lens calibration.
//
// Thread safety: pure functions; they run on the floor solve's background task and own all the
// data they work on.
#pragma once

#include "pipeline/calibrate/FloorSheetCalibrate.h"
#include "pipeline/calibrate/FloorSheetDetection.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel {

struct FloorSheetSolveOutput {
  std::vector<cv::Mat> undistorted;                     // per camera; empty without an image
  std::vector<std::vector<floor_sheets::Quad>> sheets;  // per camera, the quads found
  floor_sheets::Options options;                        // as used: thresholds scaled
  floor_sheets::Result result;                          // of the first pass
  int distortion_suspect = -1;                          // camera whose distortion looks wrong
  double distortion_suspect_max_px = 0.0;               // the solve's error without it
};

// Solves one attempt. The three vectors hold one entry per camera; a median image or a
// distortion matrix may be empty. The pixel thresholds of `options` are stated for a 640-pixel
// wide image and are scaled by the width of the first non-empty image. Exceptions of the
// undistortion, the detection and the solve pass through; a failed solve is no error. Throws
// std::invalid_argument when the camera matrices are not one per median image.
FloorSheetSolveOutput SolveFloorSheets(const std::vector<cv::Mat>& medians,
                                       const std::vector<cv::Matx33d>& intrinsics,
                                       const std::vector<cv::Mat>& distortions,
                                       floor_sheets::Options options);

struct DistortionSuspect {
  int camera = -1;      // -1: none
  double max_px = 0.0;  // reprojection_max_px of the solve without its distortion; 0 for none
};

// The suspect search after a failed solve: for each camera in order whose coefficients exist and
// are not all zero, `solve` runs with a copy of `distortions` in which only that camera's entry
// is replaced by zeros of the same size and type; the camera whose solve succeeds with the
// smallest reprojection_max_px is the suspect (the first of equal ones).
DistortionSuspect FindDistortionSuspect(
    const std::vector<cv::Mat>& distortions,
    std::size_t cameras,
    const std::function<floor_sheets::Result(const std::vector<cv::Mat>&)>& solve);

// Cameras, in increasing order, whose focal ratio differs from 1 by more than 0.05; none when
// the result has no fits or its free-focal fit failed as a whole (free_focal_max_px above
// options.max_reprojection_px).
std::vector<std::uint64_t> FocalSuspects(const floor_sheets::Result& result,
                                         const floor_sheets::Options& options);

}  // namespace quorvel
