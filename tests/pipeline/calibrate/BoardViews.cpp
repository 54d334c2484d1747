/*
 * Makes synthetic calibration data whose true lens and poses are known. A camera from LensCamera
 * goes into BoardViews, which draws random board poses and keeps those whose whole paper outline
 * projects inside the picture. Each accepted view is a copy of that camera with its own R and t,
 * and BoardCorners projects the inner corners through it, with optional noise. Board coordinates
 * are metres in the plane z = 0, with the first inner corner as origin. The random draws come from
 * generators seeded by the caller, so no random state is shared between calls.
 */
#include "pipeline/calibrate/BoardViews.h"

#include "pipeline/calibrate/IntrinsicCalibrator.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <random>
#include <stdexcept>

namespace quorvel::testing {
namespace {

constexpr double kSquare_m = IntrinsicCalibrator::kSquareSize_m;
constexpr double kPi = 3.14159265358979323846;

cv::Matx33d Rotation(double rx, double ry, double rz) {
  cv::Mat R;
  cv::Rodrigues(cv::Vec3d(rx, 0, 0), R);
  cv::Mat Ry;
  cv::Rodrigues(cv::Vec3d(0, ry, 0), Ry);
  cv::Mat Rz;
  cv::Rodrigues(cv::Vec3d(0, 0, rz), Rz);
  // The product acts right to left: the turn about y comes first, then x, then z. The z turn
  // therefore spins the already tilted board about the camera's viewing axis.
  return cv::Matx33d(cv::Mat(Rz * R * Ry));
}

// The outer corners of the printed squares with half a square of paper around them: what must
// be in the picture for the detector to see the board.
std::vector<cv::Point2f> PaperOutline() {
  // The origin is an inner corner, so the printed squares start one square before it and the paper
  // half a square further: -1.5 x 25 mm = -37.5 mm. On the far side the last of 8 corners lies at
  // 7 squares, the print ends at 8 and the outline at 8.5, or 212.5 mm.
  const float lo = static_cast<float>(-1.5 * kSquare_m);
  const float hi_x = static_cast<float>((IntrinsicCalibrator::kPatternColumns + 0.5) * kSquare_m);
  const float hi_y = static_cast<float>((IntrinsicCalibrator::kPatternRows + 0.5) * kSquare_m);
  std::vector<cv::Point2f> outline;
  // Nine points per side, not just the four corners, because lens distortion bends straight edges
  // and the middle of a side can leave the picture while its ends stay inside.
  for (int i = 0; i <= 8; ++i) {
    const float f = static_cast<float>(i) / 8.0f;
    outline.emplace_back(lo + f * (hi_x - lo), lo);
    outline.emplace_back(lo + f * (hi_x - lo), hi_y);
    outline.emplace_back(lo, lo + f * (hi_y - lo));
    outline.emplace_back(hi_x, lo + f * (hi_y - lo));
  }
  return outline;
}

}  // namespace

PlanarCamera LensCamera(cv::Size size) {
  PlanarCamera camera;
  camera.size = size;
  // For 1280 x 720 this gives f = 921.6 and a principal point of (646.5, 355.75).
  const double f = 0.72 * size.width;
  camera.K = cv::Matx33d(f, 0, 0.5 * size.width + 6.5, 0, f, 0.5 * size.height - 4.25, 0, 0, 1);
  camera.D = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  return camera;
}

// Throws std::runtime_error when a pose cannot be found, so a returned list always has `count`
// views, and view i belongs to grid cell i % 9.
std::vector<PlanarCamera> BoardViews(const PlanarCamera& camera, int count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const cv::Point3d board_centre(0.5 * (IntrinsicCalibrator::kPatternColumns - 1) * kSquare_m,
                                 0.5 * (IntrinsicCalibrator::kPatternRows - 1) * kSquare_m,
                                 0.0);
  const std::vector<cv::Point2f> outline = PaperOutline();
  const cv::Matx33d K_inv = camera.K.inv();
  const double margin = 4.0;
  std::vector<PlanarCamera> views;
  for (int i = 0; i < count; ++i) {
    // Aim each view at a cell of a 3 x 3 grid in turn, jittered, so the board visits the edges.
    const int cell = i % 9;
    bool placed = false;
    for (int attempt = 0; attempt < 5000 && !placed; ++attempt) {
      // The remainder picks the column and the integer quotient the row. View 14 has cell 5, so
      // column 2 and row 1: in a 1280 x 720 picture u falls in 853 to 1280 and v in 240 to 480.
      const double u = camera.size.width * ((cell % 3) + unit(rng)) / 3.0;
      const double v = camera.size.height * ((cell / 3) + unit(rng)) / 3.0;
      const double depth = 0.35 + 0.40 * unit(rng);
      const double max_tilt = 35.0 * kPi / 180.0;
      PlanarCamera view = camera;
      view.R = Rotation((2 * unit(rng) - 1) * max_tilt,
                        (2 * unit(rng) - 1) * max_tilt,
                        (2 * unit(rng) - 1) * 20.0 * kPi / 180.0);
      // The aim ignores lens distortion, so the board centre may land slightly off (u, v). That is
      // harmless, since the outline check below uses the full projection.
      const cv::Vec3d ray = K_inv * cv::Vec3d(u, v, 1.0);
      const cv::Vec3d centre = ray * (depth / ray[2]);
      // Solves R * board_centre + t = centre, so the board turns about its own middle and the tilt
      // does not change where it was aimed.
      view.t = centre - view.R * cv::Vec3d(board_centre.x, board_centre.y, board_centre.z);
      // Every outline point in front of the camera and inside the picture.
      bool inside = true;
      for (const cv::Point2f& p : outline) {
        const cv::Vec3d c = view.R * cv::Vec3d(p.x, p.y, 0.0) + view.t;
        if (c[2] < 0.1) inside = false;
      }
      // Depth is settled before projecting, because a point behind a pinhole camera can still
      // divide to a pixel inside the picture.
      if (!inside) continue;
      for (const cv::Point2f& q : ProjectPlanePoints(view, outline)) {
        if (q.x < margin || q.y < margin || q.x > camera.size.width - 1 - margin ||
            q.y > camera.size.height - 1 - margin) {
          inside = false;
          break;
        }
      }
      if (!inside) continue;
      views.push_back(view);
      placed = true;
    }
    if (!placed) throw std::runtime_error("no board pose fits the picture");
  }
  return views;
}

std::vector<cv::Point2f> BoardCorners(const PlanarCamera& view,
                                      double noise_px,
                                      std::uint64_t seed) {
  std::vector<cv::Point2f> board;
  for (const cv::Point3f& p : IntrinsicCalibrator::BoardObjectPoints())
    board.emplace_back(p.x, p.y);
  std::vector<cv::Point2f> corners = ProjectPlanePoints(view, board);
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, noise_px);
  // With zero noise the exact projections are returned and nothing is drawn.
  if (noise_px > 0) {
    for (cv::Point2f& c : corners) {
      c.x += static_cast<float>(noise(rng));
      c.y += static_cast<float>(noise(rng));
    }
  }
  return corners;
}

const PlanarTexture& BoardTexture() {
  // Built on the first call and then shared, so the tests that use it render the texture once per
  // process.
  static const PlanarTexture texture = CheckerboardTexture(9, 7, kSquare_m, 100, 1.0);
  return texture;
}

}  // namespace quorvel::testing
