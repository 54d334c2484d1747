// Camera images of a flat scene with known truth, for the calibration tests: a plane with a mild
// texture and exactly placed convex polygons (sheets of paper, checkerboard squares), seen by a
// pinhole camera with lens distortion, blurred, noisy and JPEG-compressed like a webcam frame.
//
// The ideal (undistorted) image is drawn on a canvas with a margin (barrel distortion pulls image
// content from beyond the ideal image's border): the plane's smooth texture by a homography,
// the polygons by their exact coverage of every pixel. The distorted image is
// made by looking up every output pixel's undistorted position (cv::undistortPoints, iterated
// to convergence), so cv::undistort with the same K and D gives back the ideal image and the
// truth of a plane point is its pinhole projection through K.
//
// Pixel convention: integer coordinates at pixel centres, as OpenCV's contours and corners.
//
// Thread safety: pure functions; every call owns its images.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace quorvel::testing {

// A camera looking at the plane: X_cam = R X_plane + t, the plane being z = 0 of its own frame.
struct PlaneCamera {
  cv::Matx33d k = cv::Matx33d::eye();
  cv::Mat d;  // 1 x 5 doubles (k1, k2, p1, p2, k3), or empty for none
  cv::Matx33d r = cv::Matx33d::eye();
  cv::Vec3d t{0.0, 0.0, 1.0};
  int width_px = 1280;
  int height_px = 720;

  // Ideal pixel (no distortion) of a plane point.
  cv::Point2d Project(const cv::Point2d& plane_point_m) const;
};

// One convex polygon on the plane, vertices in metres, filled with one grey value.
struct PlanePolygon {
  std::vector<cv::Point2d> vertices_m;
  double grey = 235.0;
};

struct PlaneScene {
  double floor_grey = 110.0;       // mean grey of the plane
  double texture_amplitude = 8.0;  // grey amplitude of the plane's smooth texture
  double texture_cell_m = 0.02;    // size of the texture's cells
  std::uint64_t texture_seed = 7;  // the texture is a function of the seed only
  std::vector<PlanePolygon> polygons;
};

struct ImageDefects {
  double blur_sigma_px = 0.7;  // Gaussian blur of the ideal image (0: none)
  double noise_sigma = 2.5;    // Gaussian grey noise (0: none)
  int jpeg_quality = 85;       // JPEG round trip (0: none)
  std::uint64_t seed = 1;      // of the noise
};

// A dark figure standing in the picture, drawn in image pixels after distortion.
struct Figure {
  cv::Point2d feet_px;
  double height_px = 200.0;
  double grey = 40.0;
};

// The clean image: ideal rendering, blur and distortion, no noise (8-bit, one channel).
cv::Mat RenderPlaneClean(const PlaneScene& scene,
                         const PlaneCamera& camera,
                         double blur_sigma_px = 0.7);

// One webcam frame made from a clean image: optional figures, noise and the JPEG round trip.
cv::Mat MakeFrame(const cv::Mat& clean,
                  const ImageDefects& defects,
                  const std::vector<Figure>& figures);

// `count` frames of a clean image with a figure walking across the picture from left to right
// (each frame with its own noise).
std::vector<cv::Mat> WalkingFigureFrames(const cv::Mat& clean,
                                         int count,
                                         const ImageDefects& defects);

}  // namespace quorvel::testing
