#include "support/FloorSheetStudio.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvel::testing {
namespace {

constexpr double kPi = 3.141592653589793;

double Radians(double degrees) { return degrees * kPi / 180.0; }

// A camera at `position` looking at `target` without roll: columns right, down, forward.
cv::Matx33d LookAt(const cv::Vec3d& position, const cv::Vec3d& target) {
  const cv::Vec3d forward = cv::normalize(target - position);
  const cv::Vec3d right = cv::normalize(forward.cross(cv::Vec3d(0.0, 0.0, 1.0)));
  const cv::Vec3d down = forward.cross(right);
  return cv::Matx33d(
      right[0], down[0], forward[0], right[1], down[1], forward[1], right[2], down[2], forward[2]);
}

}  // namespace

FloorSheetStudio FloorSheetStudio::Standard(int cameras, int width_px, int height_px) {
  if (cameras != 3 && cameras != 4) {
    throw std::invalid_argument("the floor studio has 3 or 4 cameras, not " +
                                std::to_string(cameras));
  }
  // An equilateral triangle of side 1 m around the origin.
  const std::vector<StudioSheet> sheets = {
      {-0.5, -0.2887, Radians(25.0)}, {0.5, -0.2887, Radians(-40.0)}, {0.0, 0.5774, Radians(80.0)}};
  std::vector<FloorCameraPlacement> placements = {
      {-140.0, 2.9, 2.0, {0.05, 0.0, 0.0}, {3.5, -2.0}},
      {-80.0, 3.4, 2.2, {0.0, 0.05, 0.0}, {-2.5, 1.5}},
      {-40.0, 2.5, 1.8, {-0.05, 0.0, 0.0}, {1.0, 2.5}},
  };
  if (cameras == 4) placements.push_back({-5.0, 3.1, 1.9, {0.0, -0.05, 0.0}, {-1.5, -1.0}});
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  return Build(sheets, placements, width_px, height_px, distortion);
}

FloorSheetStudio FloorSheetStudio::Build(const std::vector<StudioSheet>& sheets,
                                         const std::vector<FloorCameraPlacement>& placements,
                                         int width_px,
                                         int height_px,
                                         const cv::Mat& distortion) {
  // Layout frame first, then the floor frame: origin at the sheets' centroid, y from the
  // cameras' centroid towards it.
  std::vector<cv::Vec3d> positions;
  cv::Vec2d sheet_mean(0.0, 0.0), camera_mean(0.0, 0.0);
  for (const StudioSheet& sheet : sheets) sheet_mean += cv::Vec2d(sheet.x_m, sheet.y_m);
  sheet_mean *= 1.0 / static_cast<double>(sheets.size());
  for (const FloorCameraPlacement& p : placements) {
    const double a = Radians(p.azimuth_deg);
    const double horizontal_m = std::sqrt(p.distance_m * p.distance_m - p.height_m * p.height_m);
    positions.emplace_back(horizontal_m * std::cos(a), horizontal_m * std::sin(a), p.height_m);
    camera_mean += cv::Vec2d(positions.back()[0], positions.back()[1]);
  }
  camera_mean *= 1.0 / static_cast<double>(placements.size());
  cv::Vec2d heading = sheet_mean - camera_mean;
  heading *= 1.0 / cv::norm(heading);
  const cv::Vec3d axis_x(heading[1], -heading[0], 0.0);
  const cv::Vec3d axis_y(heading[0], heading[1], 0.0);
  // Rows: layout frame -> floor frame.
  const cv::Matx33d to_floor(axis_x[0], axis_x[1], 0.0, axis_y[0], axis_y[1], 0.0, 0.0, 0.0, 1.0);
  const cv::Vec3d origin(sheet_mean[0], sheet_mean[1], 0.0);
  const double frame_yaw = std::atan2(axis_x[1], axis_x[0]);

  FloorSheetStudio studio;
  for (const StudioSheet& sheet : sheets) {
    const cv::Vec3d p = to_floor * (cv::Vec3d(sheet.x_m, sheet.y_m, 0.0) - origin);
    studio.sheets_.push_back({p[0], p[1], sheet.yaw_rad - frame_yaw});
  }
  for (std::size_t c = 0; c < placements.size(); ++c) {
    FloorCamera camera;
    camera.width_px = width_px;
    camera.height_px = height_px;
    const double f = 0.72 * width_px;
    const double scale = width_px / 1280.0;
    camera.k = cv::Matx33d(f,
                           0.0,
                           0.5 * (width_px - 1) + placements[c].principal_offset_px.x * scale,
                           0.0,
                           f,
                           0.5 * (height_px - 1) + placements[c].principal_offset_px.y * scale,
                           0.0,
                           0.0,
                           1.0);
    camera.d = distortion.clone();
    camera.r = to_floor * LookAt(positions[c], placements[c].target);
    camera.center = to_floor * (positions[c] - origin);
    studio.cameras_.push_back(camera);
  }
  return studio;
}

std::array<cv::Point2d, 4> FloorSheetStudio::SheetCorners(int camera, int sheet) const {
  const StudioSheet& s = sheets_.at(sheet);
  const PlaneCamera view = ViewOf(camera);
  const double c = std::cos(s.yaw_rad), n = std::sin(s.yaw_rad);
  const double w = kSheetWidthM / 2, h = kSheetHeightM / 2;
  const std::array<cv::Point2d, 4> local = {
      cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)};
  std::array<cv::Point2d, 4> corners;
  for (int k = 0; k < 4; ++k) {
    const cv::Point2d floor(c * local[k].x - n * local[k].y + s.x_m,
                            n * local[k].x + c * local[k].y + s.y_m);
    corners[k] = view.Project(floor);
  }
  return corners;
}

std::vector<cv::Matx33d> FloorSheetStudio::Intrinsics() const {
  std::vector<cv::Matx33d> k;
  for (const FloorCamera& camera : cameras_) k.push_back(camera.k);
  return k;
}

std::vector<cv::Mat> FloorSheetStudio::Distortions() const {
  std::vector<cv::Mat> d;
  for (const FloorCamera& camera : cameras_) d.push_back(camera.d.clone());
  return d;
}

PlaneScene FloorSheetStudio::Scene() const {
  PlaneScene scene;
  const double w = kSheetWidthM / 2, h = kSheetHeightM / 2;
  for (const StudioSheet& s : sheets_) {
    const double c = std::cos(s.yaw_rad), n = std::sin(s.yaw_rad);
    PlanePolygon polygon;
    for (const cv::Point2d& local :
         {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
      polygon.vertices_m.emplace_back(c * local.x - n * local.y + s.x_m,
                                      n * local.x + c * local.y + s.y_m);
    }
    scene.polygons.push_back(polygon);
  }
  return scene;
}

PlaneCamera FloorSheetStudio::ViewOf(int camera) const {
  const FloorCamera& c = cameras_.at(camera);
  PlaneCamera view;
  view.k = c.k;
  view.d = c.d;
  view.r = c.r.t();
  view.t = -(c.r.t() * c.center);
  view.width_px = c.width_px;
  view.height_px = c.height_px;
  return view;
}

cv::Mat FloorSheetStudio::Clean(int camera) const {
  return RenderPlaneClean(Scene(), ViewOf(camera));
}

std::vector<cv::Mat> FloorSheetStudio::Frames(int camera,
                                              int count,
                                              const ImageDefects& defects) const {
  const cv::Mat clean = Clean(camera);
  if (count == 1) return {MakeFrame(clean, defects, {})};
  return WalkingFigureFrames(clean, count, defects);
}

}  // namespace quorvel::testing
