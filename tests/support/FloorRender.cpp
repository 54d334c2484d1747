/*
 * Renders grey images of a textured plane with painted polygons, as a camera of known pose and
 * lens would see it. The clean image is first drawn without distortion on a canvas larger than the
 * output, then resampled through the lens model. Figures, noise and JPEG loss are added afterwards
 * to a copy, so one clean render can serve many frames. Random parts come from seeds in the
 * inputs, so equal inputs repeat the same texture and noise.
 */
#include "support/FloorRender.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace quorvel::testing {
namespace {

// The texture covers this square of the plane around its origin; beyond it, it is mirrored.
constexpr double kTextureExtentM = 8.0;

cv::Mat PlaneTexture(const PlaneScene& scene, double& metres_per_px) {
  // One texture pixel per cell. Rounding up makes the cells slightly smaller than asked: 0.03 m
  // gives 267 cells of about 0.02996 m, which is why the true size is handed back in
  // metres_per_px.
  const int cells = static_cast<int>(std::ceil(kTextureExtentM / scene.texture_cell_m));
  cv::Mat coarse(cells, cells, CV_32F);
  cv::RNG rng(scene.texture_seed);
  rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::GaussianBlur(coarse, coarse, cv::Size(), 1.5);
  cv::Mat texture;
  // Maps noise around 0 to grey levels around floor_grey, clamped to 0..255. With amplitude 10 and
  // floor grey 120, a noise value of 0.5 becomes 0.5 * 20 + 120 = 130.
  coarse.convertTo(texture, CV_8U, scene.texture_amplitude * 2.0, scene.floor_grey);
  metres_per_px = kTextureExtentM / cells;
  return texture;
}

// Paints a convex polygon (canvas pixels, integer values at pixel centres) by its coverage of
// every pixel, measured on a 16 x 16 grid of sample points per pixel: edges carry no rounding
// bias, and their position is exact to about 1/32 pixel.
void PaintConvexPolygon(const std::vector<cv::Point2d>& vertices, float grey, cv::Mat& canvas) {
  constexpr int kSamples = 16;
  const std::size_t n = vertices.size();
  double area2 = 0.0;
  // Needs at least one vertex.
  double min_x = vertices[0].x, max_x = vertices[0].x, min_y = vertices[0].y, max_y = vertices[0].y;
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point2d& a = vertices[i];
    const cv::Point2d& b = vertices[(i + 1) % n];
    // Sums to twice the signed area, whose sign tells the winding, so vertices may be listed in
    // either direction.
    area2 += a.x * b.y - a.y * b.x;
    min_x = std::min(min_x, a.x);
    max_x = std::max(max_x, a.x);
    min_y = std::min(min_y, a.y);
    max_y = std::max(max_y, a.y);
  }
  const double orientation = area2 > 0.0 ? 1.0 : -1.0;
  const auto inside = [&](double x, double y) {
    for (std::size_t i = 0; i < n; ++i) {
      const cv::Point2d& a = vertices[i];
      const cv::Point2d& b = vertices[(i + 1) % n];
      // In a convex polygon an inside point lies on the same side of every edge. A point exactly
      // on an edge counts as inside.
      if (orientation * ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) < 0.0) return false;
    }
    return true;
  };
  // Pixel x spans x - 0.5 to x + 0.5, so the box is widened by a pixel before it is clamped to the
  // canvas. For a polygon wholly off the canvas the loops do not run.
  const int x0 = std::max(0, static_cast<int>(std::floor(min_x)) - 1);
  const int x1 = std::min(canvas.cols - 1, static_cast<int>(std::ceil(max_x)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(min_y)) - 1);
  const int y1 = std::min(canvas.rows - 1, static_cast<int>(std::ceil(max_y)) + 1);
  for (int y = y0; y <= y1; ++y) {
    float* row = canvas.ptr<float>(y);
    for (int x = x0; x <= x1; ++x) {
      int covered = 0;
      for (int j = 0; j < kSamples; ++j) {
        // Samples sit at the centres of the grid cells: for pixel 10 they run from 9.53125 to
        // 10.46875, evenly around 10.
        const double sy = y - 0.5 + (j + 0.5) / kSamples;
        for (int i = 0; i < kSamples; ++i) {
          if (inside(x - 0.5 + (i + 0.5) / kSamples, sy)) ++covered;
        }
      }
      const float coverage = static_cast<float>(covered) / (kSamples * kSamples);
      // With 128 of 256 samples covered, a floor of 100 and a polygon of 200 blend to 150.
      row[x] = row[x] * (1.0f - coverage) + grey * coverage;
    }
  }
}

}  // namespace

cv::Point2d PlaneCamera::Project(const cv::Point2d& plane_point_m) const {
  // The lens coefficients `d` are not applied, so this gives the undistorted pixel. The point must
  // not have zero depth, since the result is divided by it.
  const cv::Vec3d p = r * cv::Vec3d(plane_point_m.x, plane_point_m.y, 0.0) + t;
  const cv::Vec3d image = k * p;
  return {image[0] / image[2], image[1] / image[2]};
}

cv::Mat RenderPlaneClean(const PlaneScene& scene, const PlaneCamera& camera, double blur_sigma_px) {
  // Distorted pixels near the border can look up positions outside the ideal image; the margin
  // holds real floor for them. A width of 640 gives 96 pixels per side and a canvas 832 wide.
  const int margin = static_cast<int>(std::ceil(0.15 * camera.width_px));
  const cv::Size canvas(camera.width_px + 2 * margin, camera.height_px + 2 * margin);
  const cv::Matx33d ideal_to_canvas(1.0, 0.0, margin, 0.0, 1.0, margin, 0.0, 0.0, 1.0);

  double metres_per_px = 1.0;
  const cv::Mat texture = PlaneTexture(scene, metres_per_px);
  // Texture pixel (centre) -> plane metres -> camera -> ideal pixel -> canvas.
  const double half = 0.5 * kTextureExtentM;
  // The half-pixel term places pixel centres: with 0.05 m pixels, pixel 0 lies at -4 + 0.025 =
  // -3.975 m.
  const cv::Matx33d texture_to_plane(metres_per_px,
                                     0.0,
                                     -half + 0.5 * metres_per_px,
                                     0.0,
                                     metres_per_px,
                                     -half + 0.5 * metres_per_px,
                                     0.0,
                                     0.0,
                                     1.0);
  // Points of the plane have z = 0, so the third column of the rotation drops out and a 3x3 matrix
  // is enough.
  const cv::Matx33d plane_to_camera(camera.r(0, 0),
                                    camera.r(0, 1),
                                    camera.t[0],
                                    camera.r(1, 0),
                                    camera.r(1, 1),
                                    camera.t[1],
                                    camera.r(2, 0),
                                    camera.r(2, 1),
                                    camera.t[2]);
  const cv::Matx33d plane_to_canvas = ideal_to_canvas * camera.k * plane_to_camera;
  // The texture is smooth (cells of centimetres), so bilinear sampling draws it faithfully.
  cv::Mat floor;
  // Takes the matrix from source to destination and inverts it itself.
  cv::warpPerspective(texture,
                      floor,
                      cv::Mat(plane_to_canvas * texture_to_plane),
                      canvas,
                      cv::INTER_LINEAR,
                      cv::BORDER_REFLECT);
  cv::Mat ideal;
  floor.convertTo(ideal, CV_32F);
  // Painted in list order, so a later polygon covers an earlier one, and in float, so edge blends
  // are not rounded until all are drawn.
  for (const PlanePolygon& polygon : scene.polygons) {
    std::vector<cv::Point2d> vertices;
    for (const cv::Point2d& v : polygon.vertices_m) {
      const cv::Vec3d p = plane_to_canvas * cv::Vec3d(v.x, v.y, 1.0);
      vertices.emplace_back(p[0] / p[2], p[1] / p[2]);
    }
    PaintConvexPolygon(vertices, static_cast<float>(polygon.grey), ideal);
  }
  ideal.convertTo(ideal, CV_8U);
  // The blur comes before the distortion, so its sigma is in undistorted pixels.
  if (blur_sigma_px > 0.0) cv::GaussianBlur(ideal, ideal, cv::Size(), blur_sigma_px);

  // Every output (distorted) pixel looks up its undistorted position on the canvas.
  std::vector<cv::Point2f> distorted;
  distorted.reserve(static_cast<std::size_t>(camera.width_px) * camera.height_px);
  for (int y = 0; y < camera.height_px; ++y) {
    for (int x = 0; x < camera.width_px; ++x) distorted.emplace_back(x, y);
  }
  std::vector<cv::Point2f> undistorted;
  if (camera.d.empty() || cv::countNonZero(camera.d) == 0) {
    undistorted = distorted;
  } else {
    // Passing k again as the new camera matrix returns pixels; without it the points would be
    // normalised coordinates.
    cv::undistortPoints(
        distorted,
        undistorted,
        cv::Mat(camera.k),
        camera.d,
        cv::noArray(),
        cv::Mat(camera.k),
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 50, 1e-10));
  }
  cv::Mat map_x(camera.height_px, camera.width_px, CV_32F);
  cv::Mat map_y(camera.height_px, camera.width_px, CV_32F);
  for (int y = 0; y < camera.height_px; ++y) {
    for (int x = 0; x < camera.width_px; ++x) {
      // Relies on the points having been listed row by row above.
      const cv::Point2f& u = undistorted[static_cast<std::size_t>(y) * camera.width_px + x];
      map_x.at<float>(y, x) = u.x + static_cast<float>(margin);
      map_y.at<float>(y, x) = u.y + static_cast<float>(margin);
    }
  }
  cv::Mat image;
  cv::remap(ideal, image, map_x, map_y, cv::INTER_CUBIC, cv::BORDER_REFLECT);
  return image;
}

cv::Mat MakeFrame(const cv::Mat& clean,
                  const ImageDefects& defects,
                  const std::vector<Figure>& figures) {
  // Copying a cv::Mat shares its pixels, so drawing without a clone would change the caller's
  // image.
  cv::Mat frame = clean.clone();
  for (const Figure& figure : figures) {
    const double h = figure.height_px;
    // The body reaches from 0.07 to 0.83 of the height above the feet and the head from 0.80 to
    // 0.96, so the two overlap.
    const cv::Point2d head(figure.feet_px.x, figure.feet_px.y - 0.88 * h);
    cv::ellipse(frame,
                cv::Point2d(figure.feet_px.x, figure.feet_px.y - 0.45 * h),
                cv::Size2d(0.13 * h, 0.38 * h),
                0.0,
                0.0,
                360.0,
                cv::Scalar(figure.grey),
                cv::FILLED,
                cv::LINE_AA);
    cv::circle(
        frame, head, static_cast<int>(0.08 * h), cv::Scalar(figure.grey), cv::FILLED, cv::LINE_AA);
  }
  if (defects.noise_sigma > 0.0) {
    cv::Mat noise(frame.size(), CV_32F);
    cv::RNG rng(defects.seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, defects.noise_sigma);
    cv::Mat noisy;
    // The sum is taken in float because noise is negative about half the time; the conversion back
    // rounds and clamps to 0..255.
    frame.convertTo(noisy, CV_32F);
    noisy += noise;
    noisy.convertTo(frame, CV_8U);
  }
  // Compression follows the noise, so it acts on the noise too. A quality of 0 or less skips it.
  if (defects.jpeg_quality > 0) {
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, defects.jpeg_quality});
    frame = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
  }
  return frame;
}

std::vector<cv::Mat> WalkingFigureFrames(const cv::Mat& clean,
                                         int count,
                                         const ImageDefects& defects) {
  std::vector<cv::Mat> frames;
  const double height = 0.6 * clean.rows;
  for (int i = 0; i < count; ++i) {
    // Runs from 0 to 1 over the frames; a single frame stands at the middle, which avoids dividing
    // by zero. With five frames the feet are at -0.1, 0.2, 0.5, 0.8 and 1.1 image widths, so the
    // walk starts and ends outside the image.
    const double along = count > 1 ? static_cast<double>(i) / (count - 1) : 0.5;
    const Figure figure{
        {(-0.1 + 1.2 * along) * clean.cols, 0.62 * clean.rows + 0.2 * along * clean.rows},
        height,
        40.0};
    ImageDefects frame_defects = defects;
    // Gives each frame its own noise, repeatably: seed 2 at frame 3 becomes 2000009.
    frame_defects.seed = defects.seed * 1000003 + static_cast<std::uint64_t>(i);
    frames.push_back(MakeFrame(clean, frame_defects, {figure}));
  }
  return frames;
}

}  // namespace quorvel::testing
