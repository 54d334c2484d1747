// A calibrated camera of the synthetic studio and the studio's fixed camera layout: up to four
// 1280x720 webcams with about 70 degrees of horizontal field of view, about 3.5 m from the
// centre of the room, looking at a point 1 m above the floor's centre. Every camera sees the
// whole of a standing adult within about 0.8 m of the centre.
//
// Pose convention: R turns camera directions (x right, y down, z forward) into world
// directions and t is the camera centre; a world point X has camera coordinates R^T (X - t).
// World: metres, Z up, floor z = 0.
#pragma once

#include "core/CameraData.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct StudioCamera {
  std::string name;
  Eigen::Matrix3d k = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  int width_px = 1280;
  int height_px = 720;

  // Camera coordinates of a world point.
  Eigen::Vector3d ToCamera(const Eigen::Vector3d& world) const {
    return r.transpose() * (world - t);
  }
  // Pixel of a world point; none when it lies behind the camera (depth at most 1e-6 m).
  std::optional<Eigen::Vector2d> Project(const Eigen::Vector3d& world) const;
  bool InImage(const Eigen::Vector2d& pixel) const;

  // The project's record of this camera: 1280x720, no lens distortion.
  CameraData ToCameraData() const;

  // A camera at `position` looking at `target` without roll.
  static StudioCamera LookAt(std::string name,
                             const Eigen::Vector3d& position,
                             const Eigen::Vector3d& target,
                             double horizontal_fov_deg,
                             const Eigen::Vector2d& principal_point_px);
};

// The studio's fixed layout of `count` cameras (2 to 4), in the same order for every count:
// camera 0 front left, camera 1 front right, camera 2 back right, camera 3 back left, each
// with slightly different height, focal length and principal point. Throws
// std::invalid_argument for another count.
std::vector<StudioCamera> StudioCameras(int count);

std::vector<CameraData> ToCameraData(const std::vector<StudioCamera>& cameras);

}  // namespace quorvel::testing
