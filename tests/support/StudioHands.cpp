#include "support/StudioHands.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>

namespace quorvel::testing {
namespace {

double Radians(double degrees) { return degrees * EIGEN_PI / 180.0; }

struct FingerShape {
  Eigen::Vector3d knuckle_m;
  double splay_deg;  // towards the thumb side (+Z) when positive
  std::array<double, 3> segments_m;
};

// An adult left hand in the hand frame.
const FingerShape kFingerShapes[4] = {
    {{0.090, 0.0, 0.028}, 6.0, {0.040, 0.024, 0.020}},
    {{0.094, 0.0, 0.008}, 1.0, {0.045, 0.028, 0.021}},
    {{0.089, 0.0, -0.012}, -4.0, {0.041, 0.026, 0.020}},
    {{0.080, 0.0, -0.030}, -9.0, {0.032, 0.020, 0.018}},
};
const Eigen::Vector3d kThumbBase(0.022, -0.012, 0.020);
const Eigen::Vector3d kThumbKnuckle(0.045, -0.022, 0.042);
const std::array<double, 2> kThumbSegments = {0.032, 0.028};

}  // namespace

HandPose CurledHand(double curl) {
  HandPose pose;
  for (int f = 0; f < 4; ++f) {
    const double c = std::clamp(curl - 0.06 * f, 0.0, 1.0);
    pose.fingers[f] = {70.0 * c, 95.0 * c, 60.0 * c};
  }
  pose.thumb_knuckle_deg = 10.0 + 30.0 * curl;
  pose.thumb_joint_deg = 5.0 + 40.0 * curl;
  return pose;
}

std::array<Eigen::Vector3d, 21> HandKeypoints(bool left,
                                              const HandPose& pose,
                                              double scale,
                                              bool mirrored) {
  std::array<Eigen::Vector3d, 21> points;
  points[0] = Eigen::Vector3d::Zero();

  // Thumb: the first segment is fixed; the next two bend in the plane of the first segment
  // and the direction across the palm towards the little finger.
  points[1] = kThumbBase;
  points[2] = kThumbKnuckle;
  const Eigen::Vector3d along = (kThumbKnuckle - kThumbBase).normalized();
  const Eigen::Vector3d across_raw(0.0, -0.5, -1.0);
  const Eigen::Vector3d across = (across_raw - across_raw.dot(along) * along).normalized();
  auto thumb_direction = [&](double bend_deg) {
    return std::cos(Radians(bend_deg)) * along + std::sin(Radians(bend_deg)) * across;
  };
  points[3] = points[2] + kThumbSegments[0] * thumb_direction(pose.thumb_knuckle_deg);
  points[4] = points[3] +
              kThumbSegments[1] * thumb_direction(pose.thumb_knuckle_deg + pose.thumb_joint_deg);

  // Fingers: each chain lies in its own plane, turned about Y by its splay; flexion turns the
  // segments from +X towards -Y (the palm).
  for (int f = 0; f < 4; ++f) {
    const FingerShape& shape = kFingerShapes[f];
    const FingerAngles& angles = pose.fingers[f];
    const Eigen::Matrix3d splay =
        Eigen::AngleAxisd(-Radians(shape.splay_deg), Eigen::Vector3d::UnitY()).toRotationMatrix();
    const int base = 5 + 4 * f;
    points[base] = shape.knuckle_m;
    double bend_deg = 0.0;
    const double bends[3] = {angles.knuckle_deg, angles.middle_deg, angles.end_deg};
    for (int s = 0; s < 3; ++s) {
      bend_deg += bends[s];
      const Eigen::Vector3d in_plane(
          std::cos(Radians(bend_deg)), -std::sin(Radians(bend_deg)), 0.0);
      points[base + s + 1] = points[base + s] + shape.segments_m[s] * (splay * in_plane);
    }
  }

  for (Eigen::Vector3d& p : points) {
    p *= scale;
    if (mirrored) p.y() = -p.y();
    if (!left) p.x() = -p.x();
  }
  return points;
}

}  // namespace quorvel::testing
