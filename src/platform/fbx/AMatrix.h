// An affine transform as the FBX layer hands it out: translation, rotation and scale (and
// possibly shear) in one 4x4 matrix.
//
// Convention: column vectors, column-major storage, translation in the last column, bottom row
// 0 0 0 1 (the system's convention). A row of the SDK-style matrix is a column here: GetRow(i)
// returns the i-th axis. A·B applies B first. Euler angles are in degrees; XYZ order means the
// rotation about X is applied first, so R = Rz·Ry·Rx.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace quorvel::fbx {

// The FBX rotation orders (the RotationOrder property). Spheric XYZ is read as XYZ.
enum class RotationOrder : int {
  kEulerXYZ = 0,
  kEulerXZY = 1,
  kEulerYZX = 2,
  kEulerYXZ = 3,
  kEulerZXY = 4,
  kEulerZYX = 5,
  kSphericXYZ = 6,
};

// The rotation matrix of Euler angles in degrees applied in `order`.
Eigen::Matrix3d EulerToMatrix(const Eigen::Vector3d& degrees, RotationOrder order);

class AMatrix {
 public:
  AMatrix() : m_(Eigen::Matrix4d::Identity()) {}
  explicit AMatrix(const Eigen::Matrix4d& m) : m_(m) {}
  // From 16 numbers as FBX files store them (the SDK's row order, which is this class's
  // column-major order).
  static AMatrix FromFileOrder(const double* sixteen);

  const Eigen::Matrix4d& matrix() const { return m_; }
  Eigen::Matrix4d& matrix() { return m_; }
  double operator()(int row, int col) const { return m_(row, col); }

  void SetIdentity() { m_.setIdentity(); }
  // Sets T·R·S from a translation, XYZ Euler angles in degrees and a scale.
  void SetTRS(const Eigen::Vector3d& t, const Eigen::Vector3d& r_deg, const Eigen::Vector3d& s);
  void SetT(const Eigen::Vector3d& t) { m_.block<3, 1>(0, 3) = t; }
  // Replaces the rotation and scale part with a pure rotation.
  void SetR(const Eigen::Vector3d& r_deg);
  void SetQ(const Eigen::Quaterniond& q);
  void SetS(const Eigen::Vector3d& s);

  Eigen::Vector3d GetT() const { return m_.block<3, 1>(0, 3); }
  // Scale per axis: the lengths of the three axes, all negated when the matrix mirrors.
  Eigen::Vector3d GetS() const;
  // The rotation without scale, as XYZ Euler angles in degrees (each in [-180, 180]).
  Eigen::Vector3d GetR() const;
  // The rotation without scale as a unit quaternion.
  Eigen::Quaterniond GetQ() const;
  // The rotation part without scale as a matrix.
  Eigen::Matrix3d RotationPart() const;
  // Axis i (0 x, 1 y, 2 z) or the translation (3), with its homogeneous coordinate.
  Eigen::Vector4d GetRow(int i) const { return m_.col(i); }

  AMatrix Inverse() const;
  AMatrix Transpose() const { return AMatrix(m_.transpose()); }
  // Applies the transform to a point.
  Eigen::Vector3d MultT(const Eigen::Vector3d& p) const {
    return m_.block<3, 3>(0, 0) * p + m_.block<3, 1>(0, 3);
  }

  AMatrix operator*(const AMatrix& other) const { return AMatrix(m_ * other.m_); }
  bool operator==(const AMatrix& other) const { return m_ == other.m_; }

 private:
  Eigen::Matrix4d m_;
};

}  // namespace quorvel::fbx
