/*
 * Turns each camera's median image into undistorted sheet outlines and solves all cameras together
 * from them. When that solve fails, the whole pass runs again once for each camera with nonzero
 * distortion, with that camera's coefficients zeroed, and the success with the smallest error
 * names the suspect. Detection has to be repeated as well, because the corners are measured in
 * images that depend on the coefficients. The pixel limits are scaled once, before the first pass,
 * so that the repeats are judged by the same limits.
 */
#include "pipeline/calibrate/FloorSheetSolve.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// Undistortion and detection of every camera with the given distortions, then the solve.
floor_sheets::Result SolvePass(const std::vector<cv::Mat>& medians,
                               const std::vector<cv::Matx33d>& intrinsics,
                               const std::vector<cv::Mat>& distortions,
                               const floor_sheets::Options& options,
                               FloorSheetSolveOutput* keep) {
  std::vector<std::vector<floor_sheets::Quad>> sheets;
  for (std::size_t i = 0; i < medians.size(); ++i) {
    cv::Mat undistorted;
    std::vector<floor_sheets::Quad> quads;
    // A camera without an image still adds an empty entry to both lists, so that index i means the
    // same camera in the sheets, the intrinsics and the kept images.
    if (!medians[i].empty()) {
      const cv::Mat k(intrinsics[i]);
      // The distortion list may be shorter than the camera list; an empty matrix makes
      // cv::undistort assume zero distortion.
      const cv::Mat d = i < distortions.size() ? distortions[i] : cv::Mat();
      cv::undistort(medians[i], undistorted, k, d);
      quads = floor_sheets::DetectSheets(undistorted);
    }
    sheets.push_back(quads);
    if (keep != nullptr) keep->undistorted.push_back(undistorted);
  }
  floor_sheets::Result result = floor_sheets::Calibrate(sheets, intrinsics, options);
  // The sheets are moved out only after Calibrate has read them.
  if (keep != nullptr) keep->sheets = std::move(sheets);
  return result;
}

bool HasDistortion(const std::vector<cv::Mat>& distortions, std::size_t camera) {
  // countNonZero accepts one channel only, hence the reshape, which leaves the coefficients where
  // they are.
  return camera < distortions.size() && !distortions[camera].empty() &&
         cv::countNonZero(distortions[camera].reshape(1)) > 0;
}

}  // namespace

FloorSheetSolveOutput SolveFloorSheets(const std::vector<cv::Mat>& medians,
                                       const std::vector<cv::Matx33d>& intrinsics,
                                       const std::vector<cv::Mat>& distortions,
                                       floor_sheets::Options options) {
  if (intrinsics.size() != medians.size()) {
    throw std::invalid_argument("floor solve: " + std::to_string(medians.size()) +
                                " median images but " + std::to_string(intrinsics.size()) +
                                " camera matrices");
  }
  for (const cv::Mat& median : medians) {
    if (median.empty()) continue;
    // An image 1280 pixels wide gives a scale of 2 and doubles both limits. Only the first image
    // found counts, and without any image the limits stay as given.
    const double scale = median.cols / 640.0;
    options.max_single_sheet_error_px *= scale;
    options.max_reprojection_px *= scale;
    break;
  }
  FloorSheetSolveOutput output;
  output.options = options;
  output.result = SolvePass(medians, intrinsics, distortions, options, &output);
  if (output.result.ok) return output;

  // The trial passes get no output to fill, so the images and sheets returned remain those of the
  // first pass.
  const DistortionSuspect suspect =
      FindDistortionSuspect(distortions, medians.size(), [&](const std::vector<cv::Mat>& tried) {
        return SolvePass(medians, intrinsics, tried, options, nullptr);
      });
  output.distortion_suspect = suspect.camera;
  output.distortion_suspect_max_px = suspect.max_px;
  return output;
}

DistortionSuspect FindDistortionSuspect(
    const std::vector<cv::Mat>& distortions,
    std::size_t cameras,
    const std::function<floor_sheets::Result(const std::vector<cv::Mat>&)>& solve) {
  DistortionSuspect suspect;
  for (std::size_t i = 0; i < cameras; ++i) {
    // Zeroing coefficients that are absent or already zero would only repeat the solve that has
    // just failed.
    if (!HasDistortion(distortions, i)) continue;
    std::vector<cv::Mat> tried = distortions;
    // A new matrix: assigning the zeros expression to the copied header would write them into
    // the caller's coefficients, which the copy shares.
    tried[i] = cv::Mat(cv::Mat::zeros(distortions[i].size(), distortions[i].type()));
    const floor_sheets::Result result = solve(tried);
    // The test for a negative camera lets the first success in; its error could never be below the
    // initial max_px of 0.
    if (result.ok && (suspect.camera < 0 || result.reprojection_max_px < suspect.max_px)) {
      suspect.camera = static_cast<int>(i);
      suspect.max_px = result.reprojection_max_px;
    }
  }
  return suspect;
}

std::vector<std::uint64_t> FocalSuspects(const floor_sheets::Result& result,
                                         const floor_sheets::Options& options) {
  std::vector<std::uint64_t> suspects;
  // The error is in pixels of the real images, so the options should be the scaled ones that
  // SolveFloorSheets returns.
  if (result.camera_fits.empty() || result.free_focal_max_px > options.max_reprojection_px) {
    return suspects;
  }
  for (std::size_t i = 0; i < result.camera_fits.size(); ++i) {
    // A ratio of 1.06 or 0.94 is reported, 1.04 is not.
    if (std::abs(result.camera_fits[i].focal_ratio - 1.0) > 0.05) suspects.push_back(i);
  }
  return suspects;
}

}  // namespace quorvel
