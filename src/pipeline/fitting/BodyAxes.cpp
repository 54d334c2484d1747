/*
 * Builds orthonormal axes from keypoint positions: one measured direction is normalised and kept,
 * the second loses its component along the first, and a cross product gives the third. The torso
 * keeps its up axis this way, the head its side axis. Validity is tested before a position is read
 * and length before a division, so missing or collapsed directions give an empty result instead of
 * NaN.
 */
#include "pipeline/fitting/BodyAxes.h"

#include <Eigen/Geometry>

namespace quorvel {
namespace {

constexpr double kDegenerateLength = 1e-6;

Eigen::Vector3d At(const BodyKeypoints& k, int slot) {
  const Keypoint3D& p = k[static_cast<std::size_t>(slot)];
  return {p.x, p.y, p.z};
}

bool Valid(const BodyKeypoints& k, int slot) { return k[static_cast<std::size_t>(slot)].valid; }

Eigen::Matrix3d Columns(const Eigen::Vector3d& side,
                        const Eigen::Vector3d& up,
                        const Eigen::Vector3d& forward) {
  Eigen::Matrix3d axes;
  axes.col(0) = side;
  axes.col(1) = up;
  axes.col(2) = forward;
  return axes;
}

}  // namespace

BodyAxes TorsoFrameFromKeypoints(const BodyKeypoints& keypoints) {
  for (const int slot : {kNeck, kHipCentre, kLeftHip, kRightHip}) {
    if (!Valid(keypoints, slot)) return std::nullopt;
  }
  Eigen::Vector3d up = At(keypoints, kNeck) - At(keypoints, kHipCentre);
  if (up.norm() < kDegenerateLength) return std::nullopt;
  up /= up.norm();
  Eigen::Vector3d side = At(keypoints, kRightHip) - At(keypoints, kLeftHip);
  // With up (0, 0, 1), a hip difference of (0.3, 0, 0.04) becomes (0.3, 0, 0).
  side -= up.dot(side) * up;
  if (side.norm() < kDegenerateLength) return std::nullopt;
  side /= side.norm();
  // The operand order sets the sign: up (0, 0, 1) and side (1, 0, 0) give forward (0, 1, 0);
  // swapped, it would point backwards.
  return Columns(side, up, up.cross(side));
}

BodyAxes HeadFrameFromKeypoints(const BodyKeypoints& keypoints) {
  const bool left_ear = Valid(keypoints, kLeftEar);
  const bool right_ear = Valid(keypoints, kRightEar);
  const bool left_eye = Valid(keypoints, kLeftEye);
  const bool right_eye = Valid(keypoints, kRightEye);

  Eigen::Vector3d side;
  if (left_ear && right_ear) {
    side = At(keypoints, kRightEar) - At(keypoints, kLeftEar);
  } else if (left_eye && right_eye) {
    side = At(keypoints, kRightEye) - At(keypoints, kLeftEye);
  } else {
    return std::nullopt;
  }
  if (side.norm() < kDegenerateLength) return std::nullopt;
  side /= side.norm();

  // A zero ear-to-eye difference is added as it is: it cannot be divided by its length.
  const auto unit_or_zero = [](const Eigen::Vector3d& v) {
    const double length = v.norm();
    return length > 0.0 ? Eigen::Vector3d(v / length) : v;
  };
  // Unit directions give both sides equal weight. One ear with its own eye is enough; without such
  // a pair the sum stays zero and the length test below rejects the head.
  Eigen::Vector3d forward = Eigen::Vector3d::Zero();
  if (left_ear && left_eye) {
    forward += unit_or_zero(At(keypoints, kLeftEye) - At(keypoints, kLeftEar));
  }
  if (right_ear && right_eye) {
    forward += unit_or_zero(At(keypoints, kRightEye) - At(keypoints, kRightEar));
  }
  forward -= side.dot(forward) * side;
  if (forward.norm() < kDegenerateLength) return std::nullopt;
  forward /= forward.norm();
  const Eigen::Vector3d up = side.cross(forward);

  // Ears below the neck along the head's up axis mean a mirrored or mislabelled head.
  if (Valid(keypoints, kNeck) && (left_ear || right_ear)) {
    Eigen::Vector3d ears;
    if (left_ear && right_ear) {
      ears = 0.5 * (At(keypoints, kLeftEar) + At(keypoints, kRightEar));
    } else {
      ears = At(keypoints, left_ear ? kLeftEar : kRightEar);
    }
    // Only the sign counts, so ears exactly level with the neck still pass.
    if ((ears - At(keypoints, kNeck)).dot(up) < 0.0) return std::nullopt;
  }
  return Columns(side, up, forward);
}

}  // namespace quorvel
