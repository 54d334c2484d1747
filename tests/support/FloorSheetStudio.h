// The floor-calibration studio: A4 sheets on the floor and cameras around them, with the truth
// expressed in the floor frame the floor solve defines (origin at the centroid of the sheet
// centres, z up, y horizontal from the centroid of the camera centres towards the sheets,
// metres). Feeds the sheet detection, camera solve and attempt tests and the benchmarks with
// rendered images (PlanarScene: a mid-grey floor with a mild texture, the sheets as exact
// polygons, blur 0.7 px, noise 2.5, JPEG 85) or with projected corners.
//
//   FloorSheetStudio studio = FloorSheetStudio::Standard(3, 1280, 720);
//   cv::Mat median = floor_sheets::MedianImage(studio.Frames(0, 40, 1));
//
// Thread safety: a value type; const methods may be called from any thread.
#pragma once

#include "support/PlanarScene.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

namespace quorvel::testing {

struct StudioSheet {
  double x_m = 0.0;
  double y_m = 0.0;
  double yaw_rad = 0.0;  // of the sheet's long side from the floor's x axis
};

struct FloorCamera {
  cv::Matx33d k = cv::Matx33d::eye();
  cv::Mat d;                           // the true distortion, 1 x 5 doubles
  cv::Matx33d r = cv::Matx33d::eye();  // camera to floor (columns: camera axes)
  cv::Vec3d center{0.0, 0.0, 0.0};     // floor frame, metres
  int width_px = 1280;
  int height_px = 720;
};

// Where a camera stands before the scene is moved into the floor frame: azimuth about the
// sheets (degrees from +x), distance from the layout's origin and height, and where it looks.
struct FloorCameraPlacement {
  double azimuth_deg = -90.0;
  double distance_m = 3.0;
  double height_m = 2.0;
  cv::Vec3d target{0.0, 0.0, 0.0};  // point looked at, in the sheets' layout frame
  cv::Point2d principal_offset_px{0.0, 0.0};
};

class FloorSheetStudio {
 public:
  static constexpr double kSheetWidthM = 0.297;
  static constexpr double kSheetHeightM = 0.21;

  // The standard studio: 3 cameras (the first 2 of them, or a row of 4) 2.5 to 3.4 m from the
  // sheets and 1.8 to 2.2 m high, fx = fy = 0.72 x width, D = (-0.12, 0.05, 0.001, -0.0005, 0); 3
  // sheets about 1 m apart at yaws 25, -40 and 80 degrees.
  static FloorSheetStudio Standard(int cameras, int width_px, int height_px);

  // Any layout; sheets and placements in one frame, moved into the floor frame.
  static FloorSheetStudio Build(const std::vector<StudioSheet>& sheets,
                                const std::vector<FloorCameraPlacement>& placements,
                                int width_px,
                                int height_px,
                                const cv::Mat& distortion);

  const std::vector<FloorCamera>& Cameras() const { return cameras_; }
  std::vector<FloorCamera>& Cameras() { return cameras_; }
  const std::vector<StudioSheet>& Sheets() const { return sheets_; }

  // The true corners of a sheet in the ideal (undistorted) image of a camera, in the order of
  // the sheet template (-w/2,-h/2), (w/2,-h/2), (w/2,h/2), (-w/2,h/2).
  std::array<cv::Point2d, 4> SheetCorners(int camera, int sheet) const;

  std::vector<cv::Matx33d> Intrinsics() const;
  std::vector<cv::Mat> Distortions() const;

  // The floor's texture, the sheets on it, and camera `camera` looking at them.
  static PlanarTexture FloorTexture();
  std::vector<PlanarPolygon> SheetPolygons() const;
  PlanarCamera ViewOf(int camera) const;

  // The clean rendered (blurred, distorted, noise-free) image of a camera.
  cv::Mat Clean(int camera) const;
  // `count` webcam frames of a camera (noise and JPEG drawn from `seed`) with a dark figure
  // walking across the picture from left to right; count 1: one frame without the figure.
  std::vector<cv::Mat> Frames(int camera, int count, std::uint64_t seed) const;

 private:
  std::vector<FloorCamera> cameras_;
  std::vector<StudioSheet> sheets_;
};

// Grey of the floor, around which its texture varies by a few levels.
inline constexpr double kFloorGrey = 110.0;

// The webcam defects of the studio's frames: blur 0.7 px, noise 2.5, JPEG 85.
PlanarRenderOptions WebcamDefects(std::uint64_t seed);

}  // namespace quorvel::testing
