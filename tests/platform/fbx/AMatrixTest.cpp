/*
 * Checks the transform type and the conversion from Euler angles to matrices, with angles in
 * degrees. Expected rotations are built from single-axis matrices, and decompositions are tested
 * by composing a transform and reading its parts back. Rotations are compared by the angle between
 * them where several sets of numbers describe the same one. The special cases are gimbal lock,
 * mirrored axes and the element order used in files.
 */
#include "platform/fbx/AMatrix.h"
#include "support/FbxTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvel::fbx {
namespace {

const auto& Axis = testing::AxisRotation;

TEST(AMatrixTest, EulerOrdersApplyTheirFirstAxisFirst) {
  const Eigen::Vector3d e(30, -50, 70);
  // With column vectors the rightmost factor acts first, so the order XYZ is z * y * x. The
  // spheric order in the table is expected to give the same matrix as plain XYZ.
  const Eigen::Matrix3d x = Axis(0, e.x()), y = Axis(1, e.y()), z = Axis(2, e.z());
  const std::pair<RotationOrder, Eigen::Matrix3d> cases[] = {
      {RotationOrder::kEulerXYZ, z * y * x},
      {RotationOrder::kEulerXZY, y * z * x},
      {RotationOrder::kEulerYZX, x * z * y},
      {RotationOrder::kEulerYXZ, z * x * y},
      {RotationOrder::kEulerZXY, y * x * z},
      {RotationOrder::kEulerZYX, x * y * z},
      {RotationOrder::kSphericXYZ, z * y * x}};
  for (const auto& [order, expected] : cases) {
    EXPECT_TRUE(EulerToMatrix(e, order).isApprox(expected, 1e-12)) << static_cast<int>(order);
  }
}

TEST(AMatrixTest, EulerAnglesRoundTrip) {
  // A fixed seed makes every run test the same 200 rotations.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(-179.0, 179.0);
  // Angles can be read back uniquely only while the middle one stays between -90 and 90. The outer
  // range stops at 179 because 180 and -180 are the same rotation.
  std::uniform_real_distribution<double> pitch(-89.0, 89.0);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3d r(angle(rng), pitch(rng), angle(rng));
    AMatrix m;
    m.SetTRS(Eigen::Vector3d(1, 2, 3), r, Eigen::Vector3d(2, 3, 0.5));
    EXPECT_TRUE(m.GetR().isApprox(r, 1e-9)) << r.transpose() << " / " << m.GetR().transpose();
    EXPECT_TRUE(m.GetS().isApprox(Eigen::Vector3d(2, 3, 0.5), 1e-12));
    EXPECT_TRUE(m.GetT().isApprox(Eigen::Vector3d(1, 2, 3)));
    // q and -q describe the same rotation, so the quaternion is compared through its matrix and
    // not by its components.
    const Eigen::Quaterniond q = m.GetQ();
    EXPECT_NEAR(testing::RotationAngleBetween(q.toRotationMatrix(),
                                              EulerToMatrix(r, RotationOrder::kEulerXYZ)),
                0,
                1e-9);
  }
}

TEST(AMatrixTest, GimbalLockKeepsTheRotation) {
  for (const double y : {90.0, -90.0}) {
    AMatrix m;
    // With y at 90 or -90 the x and z turns share one axis, and only their difference or sum is
    // left. With z fixed at 0, the x angle becomes 20 - 35 = -15 for y = 90 and 20 + 35 = 55 for y
    // = -90, so the rotation is compared and not the angles.
    m.SetR(Eigen::Vector3d(20, y, 35));
    AMatrix again;
    again.SetR(m.GetR());
    EXPECT_NEAR(testing::RotationAngleBetween(m.RotationPart(), again.RotationPart()), 0, 1e-9);
    EXPECT_DOUBLE_EQ(m.GetR().z(), 0.0);
  }
}

TEST(AMatrixTest, MirrorShowsAsNegativeScale) {
  AMatrix m;
  m.SetTRS(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 40), Eigen::Vector3d(1, 1, 1));
  m.matrix().col(2) *= -2;  // mirror the z axis and stretch it
  // The matrix cannot tell which axis was mirrored, so the sign goes to all three scales: lengths
  // 1, 1 and 2 become -1, -1 and -2.
  EXPECT_TRUE(m.GetS().isApprox(Eigen::Vector3d(-1, -1, -2)));
  // Dividing the three columns by negative scales flips the determinant's sign once per column,
  // which turns the mirrored -1 into the +1 of a proper rotation.
  EXPECT_NEAR(m.RotationPart().determinant(), 1.0, 1e-12);
}

TEST(AMatrixTest, InverseAndProduct) {
  AMatrix a, b;
  a.SetTRS(Eigen::Vector3d(1, -2, 3), Eigen::Vector3d(10, 20, 30), Eigen::Vector3d(1, 2, 3));
  b.SetTRS(Eigen::Vector3d(-4, 0, 1), Eigen::Vector3d(-60, 5, 100), Eigen::Vector3d(1, 1, 1));
  EXPECT_TRUE((a * a.Inverse()).matrix().isIdentity(1e-12));
  const Eigen::Vector3d p(0.3, -0.7, 2.0);
  // A product applies its right factor first, so a * b must equal b followed by a.
  EXPECT_TRUE((a * b).MultT(p).isApprox(a.MultT(b.MultT(p)), 1e-12));
}

TEST(AMatrixTest, FileOrderPutsTranslationInElementsTwelveToFourteen) {
  double numbers[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  numbers[1] = 0.5;  // row 1 of column 0: the x axis has a y component
  const AMatrix m = AMatrix::FromFileOrder(numbers);
  EXPECT_TRUE(m.GetT().isApprox(Eigen::Vector3d(5, 6, 7)));
  EXPECT_DOUBLE_EQ(m(1, 0), 0.5);
  // GetRow(0) gives the first four numbers of the file, which are column 0 in the (row, column)
  // indexing used by m(1, 0).
  EXPECT_TRUE(m.GetRow(0).isApprox(Eigen::Vector4d(1, 0.5, 0, 0)));
}

}  // namespace
}  // namespace quorvel::fbx
