// The picture of one camera in the floor result: its undistorted median image with every bright
// quadrilateral outlined in grey, the matched sheets outlined and numbered in their colours, and
// the floor axes (x red, y green, z blue, 0.3 m long) projected from the solved pose.
//
// Thread safety: a pure function.
#pragma once

#include "pipeline/calibrate/FloorSheetCalibrate.h"
#include "pipeline/calibrate/FloorSheetDetection.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorvel {

// Sheet k is drawn in colour k modulo 6 (OpenCV's blue, green, red order).
inline constexpr std::array<std::array<unsigned char, 3>, 6> kFloorSheetColours{{
    {0, 200, 255},
    {255, 160, 0},
    {120, 255, 0},
    {255, 0, 200},
    {0, 120, 255},
    {200, 255, 255},
}};

// Length of the drawn axes in metres.
inline constexpr double kFloorAxisLengthM = 0.3;

// The BGR thumbnail of camera `camera` from its undistorted grey image, the quads found for it,
// the solve's result and its camera matrix K (3 x 3). Sheets and axes are drawn only when
// `result` is ok and holds an entry for the camera. An empty image gives an empty image.
cv::Mat DrawFloorThumbnail(const cv::Mat& undistorted,
                           const std::vector<floor_sheets::Quad>& quads,
                           const floor_sheets::Result& result,
                           std::size_t camera,
                           const cv::Matx33d& K);

// Where a floor point lands in camera pixels through K and a pose (camera to floor); nothing when
// it lies 1e-6 or less in front of the camera.
std::optional<cv::Point> ProjectFloorPoint(const cv::Matx33d& K,
                                           const floor_sheets::CameraPose& pose,
                                           const cv::Vec3d& point);

}  // namespace quorvel
