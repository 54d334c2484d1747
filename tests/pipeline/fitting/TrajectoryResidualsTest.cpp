/*
 * Checks the residual functions of the trajectory fit and their hand-written derivatives against
 * finite differences. Each case wraps one residual in a common signature over a stacked vector of
 * points, and a single parameterised test draws random points and moves one coordinate at a time.
 * Two further tests cover the depth limit of the reprojection and the relation between the Cauchy
 * loss and its weight.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryResiduals.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>

namespace quorvel {
namespace {

// A residual as a function of the stacked positions it reads, with its analytic Jacobian.
struct ResidualCase {
  std::string label;
  // The vector x given to eval has 3 * inputs entries, one point after the other.
  int inputs;  // number of stacked 3-vectors
  // Fills r and, when J is not null, J (rows of r by 3 * inputs); false = not defined there.
  std::function<bool(const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J)> eval;
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.label; }

// Built on the first call and kept, so all evaluations in a trial see the same camera.
const testing::Camera& TestCamera() {
  static const testing::Camera camera = testing::StudioProjections(3)[2];
  return camera;
}

class ResidualJacobianTest : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ResidualJacobianTest, MatchesCentralDifferences) {
  const ResidualCase& c = GetParam();
  // The fixed seed makes a reported trial number reproducible.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> around(-0.5, 0.5);
  int checked = 0;
  for (int trial = 0; trial < 50; ++trial) {
    Eigen::VectorXd x(3 * c.inputs);
    for (Eigen::Index i = 0; i < x.size(); ++i) x[i] = around(rng);
    // The first point then has z in [0.5, 1.5) and a second one has z below 0.5, so the two ends
    // of the bone case cannot coincide, where its direction would be undefined.
    x.head<3>() += Eigen::Vector3d(0.0, 0.0, 1.0);  // keep the first point in front of the camera
    Eigen::VectorXd r;
    Eigen::MatrixXd J;
    // Points where the residual is undefined are skipped, and the count at the end limits how
    // often that may happen.
    if (!c.eval(x, &r, &J)) continue;
    // The size checks stop the test before J is indexed below, in case a lambda shaped it wrongly.
    ASSERT_EQ(J.cols(), x.size());
    ASSERT_EQ(J.rows(), r.size());
    const double h = 1e-6;
    for (Eigen::Index i = 0; i < x.size(); ++i) {
      Eigen::VectorXd plus = x, minus = x, r_plus, r_minus;
      plus[i] += h;
      minus[i] -= h;
      // The null J also exercises the path that computes the residual alone. The check is fatal
      // because the difference below needs both vectors filled.
      ASSERT_TRUE(c.eval(plus, &r_plus, nullptr));
      ASSERT_TRUE(c.eval(minus, &r_minus, nullptr));
      const Eigen::VectorXd numeric = (r_plus - r_minus) / (2 * h);
      for (Eigen::Index row = 0; row < r.size(); ++row) {
        // The tolerance grows with the derivative. For the acceleration entry -2 / 0.02 = -100 it
        // is 1e-5 * 101, about 1e-3, while near zero it stays at 1e-5.
        EXPECT_NEAR(J(row, i), numeric[row], 1e-5 * (1.0 + std::abs(numeric[row])))
            << "trial " << trial << " row " << row << " column " << i;
      }
    }
    ++checked;
  }
  // Without this, a residual that reported every point as undefined would pass with nothing
  // compared.
  EXPECT_GT(checked, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Residuals,
    ResidualJacobianTest,
    ::testing::Values(
        ResidualCase{
            "Reprojection",
            1,
            [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
              Eigen::Vector2d res;
              Eigen::Matrix<double, 2, 3> jac;
              // The Jacobian is requested only when the caller wants one, so both forms of the
              // call are covered. Its fixed 2 by 3 result is then copied into the dynamic matrix,
              // which takes over that size.
              if (!ReprojectionResidual(
                      TestCamera(), x.head<3>(), 700.0, 300.0, 2.5, &res, J ? &jac : nullptr)) {
                return false;
              }
              *r = res;
              if (J) *J = jac;
              return true;
            }},
        ResidualCase{"Bone",
                     2,
                     [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
                       double rho = 0.0;
                       Eigen::Vector3d n;
                       // The length depends only on the difference of the two ends, so the second
                       // end gets the negated derivative of the first. Since n is used as the
                       // matrix row unchanged, it must already carry the scaling of rho and is not
                       // a unit vector.
                       if (!BoneResidual(x.head<3>(), x.tail<3>(), 0.4, 0.01, &rho, &n)) {
                         return false;
                       }
                       *r = Eigen::VectorXd::Constant(1, rho);
                       if (J) {
                         // Assigning to a block never resizes a matrix, so J needs its shape
                         // first.
                         J->resize(1, 6);
                         J->leftCols<3>() = n.transpose();
                         J->rightCols<3>() = -n.transpose();
                       }
                       return true;
                     }},
        ResidualCase{"Acceleration",
                     3,
                     [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
                       // The residual is a second difference divided by s, which gives diagonal
                       // blocks of 50, -100 and 50 for the three points.
                       const double s = 0.02;
                       *r = AccelerationResidual(
                           x.segment<3>(0), x.segment<3>(3), x.segment<3>(6), s);
                       if (J) {
                         J->resize(3, 9);
                         J->block<3, 3>(0, 0) = Eigen::Matrix3d::Identity() / s;
                         J->block<3, 3>(0, 3) = -2.0 * Eigen::Matrix3d::Identity() / s;
                         J->block<3, 3>(0, 6) = Eigen::Matrix3d::Identity() / s;
                       }
                       return true;
                     }},
        ResidualCase{"Floor",
                     1,
                     [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
                       // Only the height counts, so the row is (0, 0, 200) and sideways motion
                       // costs nothing.
                       const double sigma = 0.005;
                       *r = Eigen::VectorXd::Constant(1, x[2] / sigma);
                       if (J) *J = Eigen::RowVector3d(0.0, 0.0, 1.0 / sigma);
                       return true;
                     }},
        ResidualCase{"Anchor",
                     1,
                     [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
                       // The target is a constant and drops out of the derivative, leaving the
                       // identity divided by sigma.
                       const double sigma = 0.03;
                       *r = AnchorResidual(x.head<3>(), Eigen::Vector3d(0.1, -0.2, 0.9), sigma);
                       if (J) *J = Eigen::Matrix3d::Identity() / sigma;
                       return true;
                     }},
        ResidualCase{"ContactStep",
                     2,
                     [](const Eigen::VectorXd& x, Eigen::VectorXd* r, Eigen::MatrixXd* J) {
                       // The step runs from the first point to the second, hence the minus sign on
                       // the first block.
                       const double sigma = 0.003;
                       *r = ContactResidual(x.head<3>(), x.tail<3>(), sigma);
                       if (J) {
                         J->resize(3, 6);
                         J->leftCols<3>() = -Eigen::Matrix3d::Identity() / sigma;
                         J->rightCols<3>() = Eigen::Matrix3d::Identity() / sigma;
                       }
                       return true;
                     }}),
    testing::CaseLabel());

TEST(ReprojectionResidualTest, PointsOnOrBehindTheCameraPlaneAreIgnored) {
  testing::Camera P = testing::Camera::Zero();
  P(0, 0) = P(1, 1) = P(2, 2) = 1.0;  // identity camera: depth is z
  Eigen::Vector2d r;
  // A depth of exactly 1e-6 is still refused and 2e-6 is accepted, so the limit itself counts as
  // not in front.
  EXPECT_FALSE(ReprojectionResidual(P, {0.1, 0.2, 1e-6}, 0, 0, 1, &r, nullptr));
  EXPECT_FALSE(ReprojectionResidual(P, {0.1, 0.2, -1.0}, 0, 0, 1, &r, nullptr));
  EXPECT_TRUE(ReprojectionResidual(P, {0.1, 0.2, 2e-6}, 0, 0, 1, &r, nullptr));
  // NaN keeps a point without a projection from passing for one with a small error.
  EXPECT_TRUE(std::isnan(ReprojectionErrorPx(P, {0.1, 0.2, -1.0}, 0, 0)));
  // The point projects to (3, 4), which lies 5 pixels from the observation at the origin.
  EXPECT_DOUBLE_EQ(ReprojectionErrorPx(P, {3.0, 4.0, 1.0}, 0, 0), 5.0);
}

// The argument q is a squared residual. The plain quadratic cost is q / 2 with weight 1, so the
// weight is twice the derivative of the cost by q.
TEST(CauchyTest, WeightIsTheDerivativeOfTheLoss) {
  for (double c : {0.5, 3.0, 10.0}) {
    for (double q : {0.0, 0.3, 4.0, 100.0}) {
      const double h = 1e-6;
      // At q = 0 the lower point becomes 0 - h + h = 0 and the divisor h, a forward difference
      // that never evaluates a negative square. Elsewhere it is a central difference over 2h.
      const double numeric =
          (CauchyCost(q + h, c) - CauchyCost(q - h + (q == 0 ? h : 0), c)) / (q == 0 ? h : 2 * h);
      EXPECT_NEAR(CauchyWeight(q, c), 2.0 * numeric, 1e-5) << "c " << c << " q " << q;
    }
  }
  // A scale of zero or below switches the loss to the quadratic one: 4 / 2 = 2.
  EXPECT_DOUBLE_EQ(CauchyCost(4.0, 0.0), 2.0);
  EXPECT_DOUBLE_EQ(CauchyWeight(4.0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(CauchyCost(4.0, -1.0), 2.0);
}

}  // namespace
}  // namespace quorvel
