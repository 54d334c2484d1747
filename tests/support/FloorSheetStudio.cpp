/*
 * Places paper sheets and cameras in one layout frame, moves both into the floor frame and derives
 * pictures and exact corner positions from that single state. Build is the one place that fills
 * the sheets and cameras, and Standard calls it with a fixed layout. SheetPolygons turns the
 * stored sheets into corners, which feed both SheetCorners and the rendering in Clean, so truth
 * and picture agree. Frames starts from Clean and adds a moving figure, noise and JPEG.
 */
#include "support/FloorSheetStudio.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvel::testing {
namespace {

constexpr double kPi = 3.141592653589793;

double Radians(double degrees) { return degrees * kPi / 180.0; }

// A camera at `position` looking at `target` without roll: columns right, down, forward.
cv::Matx33d LookAt(const cv::Vec3d& position, const cv::Vec3d& target) {
  // The forward direction must not be vertical: its cross product with the z axis would then have
  // zero length and give no rotation. For forward (0, 1, 0), right is (1, 0, 0) and down is (0, 0,
  // -1), the x right, y down, z forward axes of a pinhole camera.
  const cv::Vec3d forward = cv::normalize(target - position);
  const cv::Vec3d right = cv::normalize(forward.cross(cv::Vec3d(0.0, 0.0, 1.0)));
  const cv::Vec3d down = forward.cross(right);
  return cv::Matx33d(
      right[0], down[0], forward[0], right[1], down[1], forward[1], right[2], down[2], forward[2]);
}

}  // namespace

FloorSheetStudio FloorSheetStudio::Standard(int cameras, int width_px, int height_px) {
  if (cameras < 2 || cameras > 4) {
    throw std::invalid_argument("the floor studio has 2, 3 or 4 cameras, not " +
                                std::to_string(cameras));
  }
  // An equilateral triangle of side 1 m around the origin.
  const std::vector<StudioSheet> sheets = {
      {-0.5, -0.2887, Radians(25.0)}, {0.5, -0.2887, Radians(-40.0)}, {0.0, 0.5774, Radians(80.0)}};
  // Angle, slant distance, height, point looked at and principal point offset. The offsets are
  // pixels at a width of 1280 and differ between cameras, so code that assumes a centred principal
  // point shows an error.
  std::vector<FloorCameraPlacement> placements = {
      {-140.0, 2.9, 2.0, {0.05, 0.0, 0.0}, {3.5, -2.0}},
      {-80.0, 3.4, 2.2, {0.0, 0.05, 0.0}, {-2.5, 1.5}},
      {-40.0, 2.5, 1.8, {-0.05, 0.0, 0.0}, {1.0, 2.5}},
  };
  // Two cameras keep the first two entries; three and four keep these three, and four adds the
  // last one below.
  placements.resize(static_cast<std::size_t>(std::min(cameras, 3)));
  if (cameras == 4) placements.push_back({-5.0, 3.1, 1.9, {0.0, -0.05, 0.0}, {-1.5, -1.0}});
  const cv::Mat distortion = (cv::Mat_<double>(1, 5) << -0.12, 0.05, 0.001, -0.0005, 0.0);
  return Build(sheets, placements, width_px, height_px, distortion);
}

// Needs at least one sheet and one placement, because both means divide by the count, and the two
// means must differ horizontally, or the heading has no direction.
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
    // The distance runs along the slant from the layout's origin to the camera, so it must not be
    // less than the height. A distance of 2.9 and a height of 2.0 give sqrt(8.41 - 4.0) = 2.1 m
    // along the floor.
    const double horizontal_m = std::sqrt(p.distance_m * p.distance_m - p.height_m * p.height_m);
    positions.emplace_back(horizontal_m * std::cos(a), horizontal_m * std::sin(a), p.height_m);
    camera_mean += cv::Vec2d(positions.back()[0], positions.back()[1]);
  }
  camera_mean *= 1.0 / static_cast<double>(placements.size());
  cv::Vec2d heading = sheet_mean - camera_mean;
  heading *= 1.0 / cv::norm(heading);
  // The x axis is the heading turned by -90 degrees, which keeps the frame right-handed with z up:
  // heading (0, 1) gives x = (1, 0) and y = (0, 1).
  const cv::Vec3d axis_x(heading[1], -heading[0], 0.0);
  const cv::Vec3d axis_y(heading[0], heading[1], 0.0);
  // Rows: layout frame -> floor frame.
  const cv::Matx33d to_floor(axis_x[0], axis_x[1], 0.0, axis_y[0], axis_y[1], 0.0, 0.0, 0.0, 1.0);
  const cv::Vec3d origin(sheet_mean[0], sheet_mean[1], 0.0);
  // The angle of the floor's x axis in the layout frame. Subtracting it from a sheet's yaw turns
  // the sheet by the same rotation that to_floor applies to its centre.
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
    // Focal length and principal point offset both scale with the width, so a smaller picture of
    // the same shape keeps the field of view. At 1280 x 720 the first standard camera gets f =
    // 921.6 and the principal point (639.5 + 3.5, 359.5 - 2.0) = (643, 357.5); the half pixels
    // come from counting coordinates at pixel centres.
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
    // Copying a cv::Mat shares its data; the clone keeps a change to one camera's coefficients
    // from reaching the others.
    camera.d = distortion.clone();
    // Position and target are both still in the layout frame here, so the rotation is built there
    // and then turned into the floor frame. The centre also has the origin subtracted, since it is
    // a point and not a direction.
    camera.r = to_floor * LookAt(positions[c], placements[c].target);
    camera.center = to_floor * (positions[c] - origin);
    studio.cameras_.push_back(camera);
  }
  return studio;
}

// Moves each corner into the camera's axes with the transposed rotation, applies K and divides by
// depth. The sheet must lie in front of the camera for the result to be meaningful. An index out
// of range, negative ones included, throws from at().
std::array<cv::Point2d, 4> FloorSheetStudio::SheetCorners(int camera, int sheet) const {
  const FloorCamera& view = cameras_.at(camera);
  const std::vector<cv::Point2d> floor = SheetPolygons().at(sheet).vertices_m;
  std::array<cv::Point2d, 4> corners;
  for (int k = 0; k < 4; ++k) {
    // Pinhole projection without distortion: the detector sees undistorted images.
    const cv::Vec3d p =
        view.k * (view.r.t() * (cv::Vec3d(floor[k].x, floor[k].y, 0.0) - view.center));
    corners[k] = cv::Point2d(p[0] / p[2], p[1] / p[2]);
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

PlanarRenderOptions WebcamDefects(std::uint64_t seed) {
  PlanarRenderOptions options;
  options.background = kFloorGrey;
  options.blur_sigma = 0.7;
  options.noise_sigma = 2.5;
  options.jpeg_quality = 85;
  options.seed = seed;
  return options;
}

// The generator's seed is fixed, so repeated calls give the same floor and the cameras see one
// common texture.
PlanarTexture FloorSheetStudio::FloorTexture() {
  // 8 m square of smooth grey noise in cells of 2 cm; beyond it the floor is plain.
  constexpr int kCells = 400;
  constexpr double kCellM = 0.02;
  cv::Mat coarse(kCells, kCells, CV_32F);
  cv::RNG rng(7);
  rng.fill(coarse, cv::RNG::UNIFORM, -1.0, 1.0);
  cv::GaussianBlur(coarse, coarse, cv::Size(), 1.5);
  PlanarTexture texture;
  // Noise in -1 to 1 maps to 110 plus or minus 16 at the most, and the blur before it narrows that
  // range. One texture pixel is one cell: 50 pixels per metre, with the origin at -4 m to centre
  // the 8 m square.
  coarse.convertTo(texture.image, CV_8U, 16.0, kFloorGrey);
  texture.px_per_m = 1.0 / kCellM;
  texture.origin_m = cv::Point2d(-0.5 * kCells * kCellM, -0.5 * kCells * kCellM);
  return texture;
}

// Rotates the half-size corners by the yaw, then moves them to the sheet's centre. SheetCorners
// returns corners in this order, so changing it here changes the order of the truth as well.
std::vector<PlanarPolygon> FloorSheetStudio::SheetPolygons() const {
  std::vector<PlanarPolygon> polygons;
  const double w = kSheetWidthM / 2, h = kSheetHeightM / 2;
  for (const StudioSheet& s : sheets_) {
    const double c = std::cos(s.yaw_rad), n = std::sin(s.yaw_rad);
    PlanarPolygon polygon;
    for (const cv::Point2d& local :
         {cv::Point2d(-w, -h), cv::Point2d(w, -h), cv::Point2d(w, h), cv::Point2d(-w, h)}) {
      polygon.vertices_m.emplace_back(c * local.x - n * local.y + s.x_m,
                                      n * local.x + c * local.y + s.y_m);
    }
    polygons.push_back(polygon);
  }
  return polygons;
}

// Inverts the stored camera-to-floor pose: X_cam = R^T (X - center), hence t = -R^T center.
PlanarCamera FloorSheetStudio::ViewOf(int camera) const {
  const FloorCamera& c = cameras_.at(camera);
  PlanarCamera view;
  view.K = c.k;
  view.D = c.d;
  view.R = c.r.t();
  view.t = -(c.r.t() * c.center);
  view.size = cv::Size(c.width_px, c.height_px);
  return view;
}

// Leaves noise and JPEG to Frames, which applies them after the figure is drawn, with a different
// seed per frame.
cv::Mat FloorSheetStudio::Clean(int camera) const {
  PlanarRenderOptions options = WebcamDefects(0);
  options.noise_sigma = 0.0;
  options.jpeg_quality = 0;
  return RenderPlanarScene(FloorTexture(), SheetPolygons(), ViewOf(camera), options);
}

std::vector<cv::Mat> FloorSheetStudio::Frames(int camera, int count, std::uint64_t seed) const {
  const cv::Mat clean = Clean(camera);
  PlanarRenderOptions defects = WebcamDefects(seed);
  defects.blur_sigma = 0.0;  // the clean picture is blurred already
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    // Without the clone the figures of earlier frames would pile up in the shared clean picture.
    cv::Mat frame = clean.clone();
    // Also keeps the division by count - 1 below away from zero.
    if (count > 1) {
      // A dark figure 0.6 of the picture tall walks from beyond the left edge to beyond the
      // right one: each pixel is covered in a few frames only, so the median removes it.
      const double along = static_cast<double>(i) / (count - 1);
      const double height = 0.6 * frame.rows;
      // The feet go from -0.1 to 1.1 picture widths. At 1280 x 720 with 40 frames that is about 39
      // px a step for a body 112 px wide, so a pixel on its path is covered in about 3 frames.
      const cv::Point2d feet((-0.1 + 1.2 * along) * frame.cols, (0.62 + 0.2 * along) * frame.rows);
      cv::ellipse(frame,
                  cv::Point2d(feet.x, feet.y - 0.45 * height),
                  cv::Size2d(0.13 * height, 0.38 * height),
                  0.0,
                  0.0,
                  360.0,
                  cv::Scalar(40),
                  cv::FILLED,
                  cv::LINE_AA);
      cv::circle(frame,
                 cv::Point2d(feet.x, feet.y - 0.88 * height),
                 static_cast<int>(0.08 * height),
                 cv::Scalar(40),
                 cv::FILLED,
                 cv::LINE_AA);
    }
    // The factor keeps the frames of neighbouring seeds apart: seed 1 uses 1000003, 1000004 and so
    // on, seed 2 starts at 2000006. With a plain seed + i, frame 1 of seed 1 would repeat the
    // noise of frame 0 of seed 2.
    defects.seed = seed * 1000003 + static_cast<std::uint64_t>(i);
    frames.push_back(ApplyCameraDefects(frame, defects));
  }
  return frames;
}

}  // namespace quorvel::testing
