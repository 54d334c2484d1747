/*
 * Reads a camera's calibration state straight from its matrices, with an empty matrix counting as
 * not calibrated.
 */
#include "ui/capture/CameraCalibrationState.h"

#include <opencv2/core.hpp>

namespace quorvel {

bool LensCalibrated(const CameraData& camera) {
  const cv::Mat& k = camera.intrinsics.K;
  if (k.empty()) return false;
  cv::Mat k64;
  // The typed read below needs doubles, so a matrix of another element type is converted first.
  k.convertTo(k64, CV_64F);
  return k64.at<double>(0, 0) > 0.0;
}

bool HasPosition(const CameraData& camera) {
  const cv::Mat& t = camera.extrinsics.t;
  return !t.empty() && cv::norm(t) > 0.0;
}

}  // namespace quorvel
