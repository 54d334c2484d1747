/*
 * Renders synthetic camera pictures of a flat scene and computes where plane points appear in
 * them. A render first finds the undistorted pixel that each output sub-pixel looks at, then sizes
 * a canvas around those places, warps the texture and paints the polygons onto it, looks the
 * sub-pixels up there and averages them down. The lookup maps must come before the canvas, because
 * their extent sets its origin and size, and the maps, the texture warp and the polygon transform
 * must all use that one origin. Blur, noise and JPEG loss are applied last, at output size.
 * Nothing is kept between calls.
 */
#include "support/PlanarScene.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Coefficients that are all zero count as no distortion, so IdealPixelMaps takes its exact
// identity branch instead of the iterative solver.
bool HasDistortion(const cv::Mat& D) { return !D.empty() && cv::countNonZero(D != 0.0) > 0; }

// For every output pixel centre, the undistorted (ideal) pixel its ray goes through.
void IdealPixelMaps(const PlanarCamera& camera, cv::Mat& map_x, cv::Mat& map_y) {
  const int width = camera.size.width;
  const int height = camera.size.height;
  map_x.create(height, width, CV_32F);
  map_y.create(height, width, CV_32F);
  if (!HasDistortion(camera.D)) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        map_x.at<float>(y, x) = static_cast<float>(x);
        map_y.at<float>(y, x) = static_cast<float>(y);
      }
    }
    return;
  }
  // Points are listed row by row, and the read-back below relies on that order: pixel (x, y) is
  // entry y * width + x.
  std::vector<cv::Point2f> distorted;
  distorted.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      distorted.emplace_back(static_cast<float>(x), static_cast<float>(y));
  }
  // K is passed a second time as the new projection matrix so that the results are pixels; without
  // it undistortPoints returns normalised coordinates.
  std::vector<cv::Point2f> ideal;
  // Many iterations: the default five leave visible errors in the corners of strong lenses.
  cv::undistortPoints(
      distorted,
      ideal,
      cv::Mat(camera.K),
      camera.D,
      cv::noArray(),
      cv::Mat(camera.K),
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-10));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Point2f& p = ideal[static_cast<std::size_t>(y) * width + x];
      map_x.at<float>(y, x) = p.x;
      map_y.at<float>(y, x) = p.y;
    }
  }
}

// Paints a convex polygon (canvas pixels, integer values at pixel centres) by its coverage of
// every canvas pixel, counted on a grid of samples x samples points per pixel.
void PaintConvexPolygon(const std::vector<cv::Point2d>& vertices,
                        double grey,
                        int samples,
                        cv::Mat& canvas) {
  const std::size_t n = vertices.size();
  if (n < 3) return;
  // Twice the signed area (shoelace sum). Only its sign is used, so the vertices may run either
  // way round.
  double area2 = 0.0;
  cv::Point2d low = vertices[0], high = vertices[0];
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point2d& a = vertices[i];
    const cv::Point2d& b = vertices[(i + 1) % n];
    area2 += a.x * b.y - a.y * b.x;
    low = cv::Point2d(std::min(low.x, a.x), std::min(low.y, a.y));
    high = cv::Point2d(std::max(high.x, a.x), std::max(high.y, a.y));
  }
  const double orientation = area2 > 0.0 ? 1.0 : -1.0;
  // A point is inside when it lies on the inner side of every edge or on the edge itself, which
  // holds for convex polygons only.
  const auto inside = [&](double x, double y) {
    for (std::size_t i = 0; i < n; ++i) {
      const cv::Point2d& a = vertices[i];
      const cv::Point2d& b = vertices[(i + 1) % n];
      if (orientation * ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) < 0.0) return false;
    }
    return true;
  };
  // The bounding box, one pixel wider on each side, is clipped to the canvas; for a polygon wholly
  // off the canvas the range is empty and nothing is painted.
  const int x0 = std::max(0, static_cast<int>(std::floor(low.x)) - 1);
  const int x1 = std::min(canvas.cols - 1, static_cast<int>(std::ceil(high.x)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(low.y)) - 1);
  const int y1 = std::min(canvas.rows - 1, static_cast<int>(std::ceil(high.y)) + 1);
  for (int y = y0; y <= y1; ++y) {
    float* row = canvas.ptr<float>(y);
    for (int x = x0; x <= x1; ++x) {
      int covered = 0;
      for (int j = 0; j < samples; ++j) {
        // Samples sit at the centres of equal cells of the pixel, which spans y - 0.5 to y + 0.5.
        // With 4 samples the offsets are -0.375, -0.125, 0.125 and 0.375.
        const double sy = y - 0.5 + (j + 0.5) / samples;
        for (int i = 0; i < samples; ++i) {
          if (inside(x - 0.5 + (i + 0.5) / samples, sy)) ++covered;
        }
      }
      // Coverage blends the grey over what is already there: 8 of 16 samples inside, grey 235 over
      // 100, gives 167.5. Later polygons therefore cover earlier ones.
      const double coverage = static_cast<double>(covered) / (samples * samples);
      row[x] = static_cast<float>(row[x] * (1.0 - coverage) + grey * coverage);
    }
  }
}

}  // namespace

cv::Mat RenderPlanarScene(const PlanarTexture& texture,
                          const PlanarCamera& camera,
                          const PlanarRenderOptions& options) {
  return RenderPlanarScene(texture, {}, camera, options);
}

cv::Mat RenderPlanarScene(const PlanarTexture& texture,
                          const std::vector<PlanarPolygon>& polygons,
                          const PlanarCamera& camera,
                          const PlanarRenderOptions& options) {
  if (texture.image.empty() || texture.image.type() != CV_8UC1) {
    throw std::invalid_argument("planar texture must be a one-channel 8-bit image");
  }
  if (camera.size.width <= 0 || camera.size.height <= 0 || options.supersample < 1) {
    throw std::invalid_argument("planar camera needs a picture size and a supersampling factor");
  }
  const int s = options.supersample;
  const cv::Size fine(camera.size.width * s, camera.size.height * s);

  // Ideal pixel of every output sub-pixel: distortion is smooth, so the maps of the pixel
  // centres are interpolated (resize puts sub-pixel centres where the pixel grid says), then
  // taken to the fine grid, where x_fine = s (x + 0.5) - 0.5.
  cv::Mat map_x;
  cv::Mat map_y;
  IdealPixelMaps(camera, map_x, map_y);
  cv::Mat fine_x;
  cv::Mat fine_y;
  cv::resize(map_x, fine_x, fine, 0, 0, cv::INTER_LINEAR);
  cv::resize(map_y, fine_y, fine, 0, 0, cv::INTER_LINEAR);
  // Offset between the two pixel grids. With s = 4 it is 1.5, so ideal pixel 10 goes to 41.5, the
  // middle of fine pixels 40 to 43.
  const double half = 0.5 * (s - 1);
  fine_x = fine_x * s + half;
  fine_y = fine_y * s + half;

  // The canvas covers every place a sub-pixel looks at, with a little room for interpolation.
  double min_x = 0;
  double max_x = 0;
  double min_y = 0;
  double max_y = 0;
  cv::minMaxLoc(fine_x, &min_x, &max_x);
  cv::minMaxLoc(fine_y, &min_y, &max_y);
  // The origin is where canvas pixel (0, 0) lies on the fine grid. It is a whole number, often
  // negative when distortion pulls rays outside the picture.
  const double origin_x = std::floor(min_x) - 2.0;
  const double origin_y = std::floor(min_y) - 2.0;
  // Leaves at least two pixels beyond the largest lookup. For a range of -3.4 to 10.2 the origin
  // is -6 and the width 20, so lookups run from 2.6 to 16.2 in columns 0 to 19.
  const cv::Size canvas_size(static_cast<int>(std::ceil(max_x) - origin_x) + 3,
                             static_cast<int>(std::ceil(max_y) - origin_y) + 3);
  fine_x -= origin_x;
  fine_y -= origin_y;

  // Texture pixel -> plane metres -> ideal pixel -> fine pixel -> canvas pixel.
  const double m = 1.0 / texture.px_per_m;
  const cv::Matx33d texture_to_plane(m, 0, texture.origin_m.x, 0, m, texture.origin_m.y, 0, 0, 1);
  // On the plane z = 0 the third column of R drops out, which leaves a 3x3 homography made of R's
  // first two columns and t.
  const cv::Matx33d plane_to_camera(camera.R(0, 0),
                                    camera.R(0, 1),
                                    camera.t[0],
                                    camera.R(1, 0),
                                    camera.R(1, 1),
                                    camera.t[1],
                                    camera.R(2, 0),
                                    camera.R(2, 1),
                                    camera.t[2]);
  // The same scale and offset as applied to fine_x and fine_y above; if one changes without the
  // other, the picture shifts against ProjectPlanePoints.
  const cv::Matx33d ideal_to_canvas(s, 0, half - origin_x, 0, s, half - origin_y, 0, 0, 1);
  // warpPerspective puts texture pixel u's centre at u; the texture's pixel u covers [u, u+1).
  const cv::Matx33d centre(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
  // Read from right to left. H maps texture to canvas, the direction warpPerspective expects
  // without WARP_INVERSE_MAP.
  const cv::Matx33d H = ideal_to_canvas * camera.K * plane_to_camera * texture_to_plane * centre;
  cv::Mat canvas;
  cv::warpPerspective(texture.image,
                      canvas,
                      cv::Mat(H),
                      canvas_size,
                      cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT,
                      cv::Scalar(options.background));

  if (!polygons.empty()) {
    // Painted in floating point so that partly covered canvas pixels keep their fraction.
    cv::Mat painted;
    canvas.convertTo(painted, CV_32F);
    // Polygon vertices are already in metres, so the texture scale and the half-pixel shift are
    // left out.
    const cv::Matx33d plane_to_canvas = ideal_to_canvas * camera.K * plane_to_camera;
    // Rounded up so that canvas and sample grid together give at least 16 steps per output pixel:
    // s = 4 takes 4 samples, s = 3 takes 6.
    const int samples = std::max(1, (16 + s - 1) / s);
    for (const PlanarPolygon& polygon : polygons) {
      std::vector<cv::Point2d> vertices;
      for (const cv::Point2d& v : polygon.vertices_m) {
        // Dividing by the depth p[2] gives canvas pixels; this expects each vertex in front of the
        // camera. Straight edges stay straight here, since distortion enters only in the remap.
        const cv::Vec3d p = plane_to_canvas * cv::Vec3d(v.x, v.y, 1.0);
        vertices.emplace_back(p[0] / p[2], p[1] / p[2]);
      }
      PaintConvexPolygon(vertices, polygon.grey, samples, painted);
    }
    canvas = painted;
  }

  cv::Mat fine_picture;
  cv::remap(canvas,
            fine_picture,
            fine_x,
            fine_y,
            cv::INTER_LINEAR,
            cv::BORDER_CONSTANT,
            cv::Scalar(options.background));
  cv::Mat picture;
  // The fine picture is exactly s times larger, so INTER_AREA averages each block of s x s
  // sub-pixels into one output pixel.
  cv::resize(fine_picture, picture, camera.size, 0, 0, cv::INTER_AREA);
  return ApplyCameraDefects(picture, options);
}

// The steps follow a camera's order: blur acts on the light, noise is added after it and so stays
// sharp, and compression sees the rounded 8-bit picture. The input is converted into a new matrix
// and stays unchanged.
cv::Mat ApplyCameraDefects(const cv::Mat& clean, const PlanarRenderOptions& options) {
  cv::Mat noisy;
  clean.convertTo(noisy, CV_32F);
  if (options.blur_sigma > 0) cv::GaussianBlur(noisy, noisy, cv::Size(), options.blur_sigma);
  if (options.noise_sigma > 0) {
    cv::Mat noise(noisy.size(), CV_32F);
    // A generator seeded in each call makes the noise repeatable; pictures of one size and seed
    // get the same noise pattern.
    cv::RNG rng(options.seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noise_sigma);
    noisy += noise;
  }
  cv::Mat picture;
  // Rounds and clamps to 0 to 255, so noise on pure black or white is cut off on one side.
  noisy.convertTo(picture, CV_8U);
  if (options.jpeg_quality > 0) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, options.jpeg_quality});
    picture = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  }
  return picture;
}

std::vector<cv::Point2f> ProjectPlanePoints(const PlanarCamera& camera,
                                            const std::vector<cv::Point2f>& points_m) {
  std::vector<cv::Point3f> points;
  points.reserve(points_m.size());
  for (const cv::Point2f& p : points_m) points.emplace_back(p.x, p.y, 0.0f);
  cv::Mat rvec;
  cv::Rodrigues(cv::Mat(camera.R), rvec);
  std::vector<cv::Point2f> pixels;
  // projectPoints does not accept an empty list, so no points in gives no pixels out.
  if (points.empty()) return pixels;
  cv::projectPoints(points, rvec, cv::Mat(camera.t), cv::Mat(camera.K), camera.D, pixels);
  return pixels;
}

PlanarTexture CheckerboardTexture(
    int squares_x, int squares_y, double square_m, int px_per_square, double border_squares) {
  // The border is rounded to whole pixels, and the origin below uses the rounded width, so a
  // fractional border does not move the corners.
  const int border_px = static_cast<int>(std::lround(border_squares * px_per_square));
  PlanarTexture texture;
  texture.image = cv::Mat(squares_y * px_per_square + 2 * border_px,
                          squares_x * px_per_square + 2 * border_px,
                          CV_8UC1,
                          cv::Scalar(255));
  for (int j = 0; j < squares_y; ++j) {
    for (int i = 0; i < squares_x; ++i) {
      if ((i + j) % 2 != 0) continue;
      texture
          .image(cv::Rect(border_px + i * px_per_square,
                          border_px + j * px_per_square,
                          px_per_square,
                          px_per_square))
          .setTo(cv::Scalar(0));
    }
  }
  texture.px_per_m = px_per_square / square_m;
  // The first inner corner (the far corner of the first square) sits at the origin.
  const double corner_px = border_px + px_per_square;
  // With 20 px squares of 0.05 m and a border of one square, the scale is 400 px per metre and the
  // corner is at pixel 40, so the origin is -0.1 m on both axes.
  texture.origin_m = cv::Point2d(-corner_px / texture.px_per_m, -corner_px / texture.px_per_m);
  return texture;
}

}  // namespace quorvel::testing
