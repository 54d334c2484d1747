/*
 * Models a pinhole camera and places up to four of them around the room. LookAt derives the
 * rotation and intrinsics from a position, a target and a field of view; Project then uses them to
 * turn world points into pixels, and ToCameraData copies them into the project's record.
 * StudioCameras feeds a fixed table of placements through LookAt.
 */
#include "support/StudioCamera.h"

#include <Eigen/Geometry>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <stdexcept>

namespace quorvel::testing {

std::optional<Eigen::Vector2d> StudioCamera::Project(const Eigen::Vector3d& world) const {
  const Eigen::Vector3d camera = ToCamera(world);
  // Besides points behind the camera, this keeps the division by depth below away from zero.
  if (camera.z() <= 1e-6) return std::nullopt;
  const Eigen::Vector3d image = k * camera;
  return Eigen::Vector2d(image.x() / image.z(), image.y() / image.z());
}

bool StudioCamera::InImage(const Eigen::Vector2d& pixel) const {
  // The upper bounds are exclusive: at a width of 1280, x = 1279.9 is inside and x = 1280 is not.
  return pixel.x() >= 0.0 && pixel.y() >= 0.0 && pixel.x() < width_px && pixel.y() < height_px;
}

CameraData StudioCamera::ToCameraData() const {
  CameraData data;
  data.id_path = "studio/" + name;
  data.name = name;
  cv::eigen2cv(k, data.intrinsics.K);
  data.intrinsics.D = cv::Mat::zeros(1, 5, CV_64F);
  cv::eigen2cv(r, data.extrinsics.R);
  cv::eigen2cv(t, data.extrinsics.t);
  // A constant that doesn't follow width_px and height_px; it matches their defaults.
  data.resolution = CameraResolution::Res1280x720;
  return data;
}

std::vector<CameraData> ToCameraData(const std::vector<StudioCamera>& cameras) {
  std::vector<CameraData> data;
  for (const StudioCamera& camera : cameras) data.push_back(camera.ToCameraData());
  return data;
}

StudioCamera StudioCamera::LookAt(std::string name,
                                  const Eigen::Vector3d& position,
                                  const Eigen::Vector3d& target,
                                  double horizontal_fov_deg,
                                  const Eigen::Vector2d& principal_point_px) {
  StudioCamera camera;
  camera.name = std::move(name);
  const Eigen::Vector3d forward = (target - position).normalized();
  // Crossing with world up makes the right axis horizontal, which is what removes roll. The
  // viewing direction must not be vertical, or this product is zero and has no direction.
  const Eigen::Vector3d right = forward.cross(Eigen::Vector3d::UnitZ()).normalized();
  const Eigen::Vector3d down = forward.cross(right);
  camera.r.col(0) = right;
  camera.r.col(1) = down;
  camera.r.col(2) = forward;
  camera.t = position;
  // Half the width over the tangent of half the angle: 70 degrees gives 640 / 0.700, about 914 px,
  // used for both axes.
  const double focal_px =
      0.5 * camera.width_px / std::tan(0.5 * horizontal_fov_deg * EIGEN_PI / 180.0);
  camera.k << focal_px, 0.0, principal_point_px.x(), 0.0, focal_px, principal_point_px.y(), 0.0,
      0.0, 1.0;
  return camera;
}

std::vector<StudioCamera> StudioCameras(int count) {
  if (count < 2 || count > 4) {
    throw std::invalid_argument("the studio has 2 to 4 cameras, not " + std::to_string(count));
  }
  struct Placement {
    double azimuth_deg;
    double distance_m;
    double height_m;
    double fov_deg;
    double cx_px;
    double cy_px;
  };
  // Azimuths are measured from +X; cameras 0 and 1 face the room from the -Y side with a
  // 90 degree baseline, cameras 2 and 3 from the +Y side.
  constexpr Placement kLayout[] = {
      {225.0, 3.5, 2.00, 70.0, 641.5, 358.0},
      {315.0, 3.4, 2.10, 69.0, 637.0, 362.5},
      {45.0, 3.6, 1.90, 71.0, 643.0, 359.0},
      {135.0, 3.5, 2.20, 70.5, 639.0, 361.0},
  };
  const Eigen::Vector3d target(0.0, 0.0, 1.0);
  std::vector<StudioCamera> cameras;
  for (int i = 0; i < count; ++i) {
    const Placement& p = kLayout[i];
    const double azimuth = p.azimuth_deg * EIGEN_PI / 180.0;
    // Camera 0, at 225 degrees and 3.5 m, stands at about (-2.47, -2.47, 2.00).
    const Eigen::Vector3d position(
        p.distance_m * std::cos(azimuth), p.distance_m * std::sin(azimuth), p.height_m);
    cameras.push_back(StudioCamera::LookAt(
        "cam" + std::to_string(i), position, target, p.fov_deg, {p.cx_px, p.cy_px}));
  }
  return cameras;
}

}  // namespace quorvel::testing
