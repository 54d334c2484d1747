/*
 * Builds affine matrices from translation, rotation and scale and takes them apart again. GetS
 * settles the scale and its sign, RotationPart divides that scale out, and GetR, GetQ and SetS
 * build on the result, so a change to the sign rule reaches all of them.
 */
#include "platform/fbx/AMatrix.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace quorvel::fbx {
namespace {

constexpr double kDegToRad = M_PI / 180.0;
constexpr double kRadToDeg = 180.0 / M_PI;

Eigen::Matrix3d AxisRotation(int axis, double degrees) {
  return Eigen::AngleAxisd(degrees * kDegToRad, Eigen::Vector3d::Unit(axis)).toRotationMatrix();
}

}  // namespace

Eigen::Matrix3d EulerToMatrix(const Eigen::Vector3d& degrees, RotationOrder order) {
  const Eigen::Matrix3d rx = AxisRotation(0, degrees.x());
  const Eigen::Matrix3d ry = AxisRotation(1, degrees.y());
  const Eigen::Matrix3d rz = AxisRotation(2, degrees.z());
  // The first letter is applied first, so it stands rightmost.
  switch (order) {
    case RotationOrder::kEulerXZY:
      return ry * rz * rx;
    case RotationOrder::kEulerYZX:
      return rx * rz * ry;
    case RotationOrder::kEulerYXZ:
      return rz * rx * ry;
    case RotationOrder::kEulerZXY:
      return ry * rx * rz;
    case RotationOrder::kEulerZYX:
      return rx * ry * rz;
    case RotationOrder::kEulerXYZ:
    case RotationOrder::kSphericXYZ:
    default:
      return rz * ry * rx;
  }
}

AMatrix AMatrix::FromFileOrder(const double* sixteen) {
  AMatrix m;
  for (int col = 0; col < 4; ++col) {
    // The translation is read from elements 12 to 14: column 3, row 0 is 3 * 4 + 0 = 12.
    for (int row = 0; row < 4; ++row) m.m_(row, col) = sixteen[col * 4 + row];
  }
  return m;
}

void AMatrix::SetTRS(const Eigen::Vector3d& t,
                     const Eigen::Vector3d& r_deg,
                     const Eigen::Vector3d& s) {
  m_.setIdentity();
  // Scaling on the right stretches the columns, which is why GetS can read the scale back as
  // column lengths.
  m_.block<3, 3>(0, 0) = EulerToMatrix(r_deg, RotationOrder::kEulerXYZ) * s.asDiagonal();
  m_.block<3, 1>(0, 3) = t;
}

void AMatrix::SetR(const Eigen::Vector3d& r_deg) {
  m_.block<3, 3>(0, 0) = EulerToMatrix(r_deg, RotationOrder::kEulerXYZ);
}

void AMatrix::SetQ(const Eigen::Quaterniond& q) {
  // Normalized first, as a quaternion of another length would not give a pure rotation.
  m_.block<3, 3>(0, 0) = q.normalized().toRotationMatrix();
}

void AMatrix::SetS(const Eigen::Vector3d& s) {
  // The old scale is divided out first, so the new one replaces it instead of multiplying it.
  m_.block<3, 3>(0, 0) = RotationPart() * s.asDiagonal();
}

Eigen::Vector3d AMatrix::GetS() const {
  const Eigen::Matrix3d linear = m_.block<3, 3>(0, 0);
  Eigen::Vector3d s(linear.col(0).norm(), linear.col(1).norm(), linear.col(2).norm());
  // Negating three axes flips the determinant, so RotationPart is a proper rotation. diag(-1, 1,
  // 1) gives scale (-1, -1, -1) and rotation diag(1, -1, -1), a half turn about X.
  if (linear.determinant() < 0) s = -s;
  return s;
}

Eigen::Matrix3d AMatrix::RotationPart() const {
  Eigen::Matrix3d r = m_.block<3, 3>(0, 0);
  const Eigen::Vector3d s = GetS();
  for (int i = 0; i < 3; ++i) {
    // A zero-length axis stays zero instead of becoming NaN.
    if (s[i] != 0) r.col(i) /= s[i];
  }
  return r;
}

Eigen::Quaterniond AMatrix::GetQ() const {
  Eigen::Quaterniond q(RotationPart());
  if (q.squaredNorm() > 0) q.normalize();
  return q;
}

Eigen::Vector3d AMatrix::GetR() const {
  const Eigen::Matrix3d r = RotationPart();
  // R = Rz·Ry·Rx: r(2,0) = -sin(y).
  const double sy = std::clamp(-r(2, 0), -1.0, 1.0);
  double x, y, z;
  // Near ±90 degrees cos(y) vanishes, and with it both arguments of each atan2 below.
  if (std::abs(sy) < 1.0 - 1e-12) {
    y = std::asin(sy);
    x = std::atan2(r(2, 1), r(2, 2));
    z = std::atan2(r(1, 0), r(0, 0));
  } else {
    // Gimbal lock: only x - z (y = +90) or x + z (y = -90) is defined; z is set to 0.
    y = sy > 0 ? M_PI / 2 : -M_PI / 2;
    z = 0;
    x = sy > 0 ? std::atan2(r(0, 1), r(1, 1)) : std::atan2(-r(0, 1), r(1, 1));
  }
  return Eigen::Vector3d(x, y, z) * kRadToDeg;
}

AMatrix AMatrix::Inverse() const {
  AMatrix inverse;
  const Eigen::Matrix3d linear_inverse = m_.block<3, 3>(0, 0).inverse();
  inverse.m_.block<3, 3>(0, 0) = linear_inverse;
  // Solving y = L·x + t gives x = L⁻¹·y - L⁻¹·t. The linear part must be invertible, so no axis
  // may have scale 0.
  inverse.m_.block<3, 1>(0, 3) = -linear_inverse * m_.block<3, 1>(0, 3);
  return inverse;
}

}  // namespace quorvel::fbx
