// Camera images of a flat scene with known truth, for the calibration tests: an image laid on
// the plane z = 0 (a checkerboard, a floor with sheets) seen through a known pinhole camera
// with known lens distortion, with the blur, noise and JPEG loss of a real camera.
//
// The render is supersampled: the plane is warped through the undistorted camera onto a
// canvas s times finer, then every output sub-pixel looks up where its ray lands on that canvas
// (through undistortPoints, so the picture follows OpenCV's distortion model exactly), and the
// result is box-filtered down. The canvas reaches beyond the picture as far as distortion
// pulls, so views near the corners are not clipped.
//
// Thread safety: free functions without shared state; call them from any thread.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace quorvel::testing {

// An 8-bit grey image laid on the plane: its pixel (u, v) covers the square from
// origin_m + (u, v) / px_per_m to origin_m + (u + 1, v + 1) / px_per_m, in metres.
struct PlanarTexture {
  cv::Mat image;
  double px_per_m = 1000.0;
  cv::Point2d origin_m;
};

// A camera looking at the plane: a plane point X (z = 0) is at R X + t in camera coordinates.
struct PlanarCamera {
  cv::Matx33d K = cv::Matx33d::eye();
  // OpenCV's order (k1, k2, p1, p2, k3, ...); empty for none.
  cv::Mat D;
  cv::Matx33d R = cv::Matx33d::eye();
  cv::Vec3d t;
  cv::Size size;
};

struct PlanarRenderOptions {
  // Sub-pixels per pixel along each axis.
  int supersample = 4;
  // Grey value where the plane's image does not reach.
  double background = 128.0;
  // Gaussian blur of the output, in output pixels; 0 for none.
  double blur_sigma = 0.0;
  // Gaussian pixel noise in grey levels; 0 for none.
  double noise_sigma = 2.5;
  // JPEG round trip at this quality; 0 for none.
  int jpeg_quality = 85;
  std::uint64_t seed = 1;
};

// A convex polygon of one grey value lying on the plane over the texture (a sheet of paper).
// It is painted by its exact coverage of the canvas's pixels (sampled to 1/16 of an output
// pixel), not through texture pixels, so its edges carry no rasterisation bias.
struct PlanarPolygon {
  std::vector<cv::Point2d> vertices_m;
  double grey = 235.0;
};

// One-channel 8-bit picture of `texture` through `camera`.
cv::Mat RenderPlanarScene(const PlanarTexture& texture,
                          const PlanarCamera& camera,
                          const PlanarRenderOptions& options = PlanarRenderOptions());

// The same with `polygons` laid over the texture, in order.
cv::Mat RenderPlanarScene(const PlanarTexture& texture,
                          const std::vector<PlanarPolygon>& polygons,
                          const PlanarCamera& camera,
                          const PlanarRenderOptions& options = PlanarRenderOptions());

// The camera's defects of `options` applied to a clean picture: blur, noise, JPEG round trip.
cv::Mat ApplyCameraDefects(const cv::Mat& picture, const PlanarRenderOptions& options);

// Where plane points (z = 0, metres) appear in the picture, distortion included.
std::vector<cv::Point2f> ProjectPlanePoints(const PlanarCamera& camera,
                                            const std::vector<cv::Point2f>& points_m);

// A printed checkerboard of squares_x x squares_y squares of square_m, on white paper with a
// border of border_squares squares. The first inner corner is at the plane's origin and the
// inner corners run along +x and +y at square_m; the square at the top left is black.
PlanarTexture CheckerboardTexture(
    int squares_x, int squares_y, double square_m, int px_per_square, double border_squares = 1.0);

}  // namespace quorvel::testing
