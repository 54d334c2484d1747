#include "pipeline/solve/RotationHelpers.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Matrix3d Columns(const Eigen::Quaterniond& q) { return q.toRotationMatrix(); }

// ---- SignedAngleAbout ----

struct AngleCase {
  std::string label;
  Eigen::Vector3d a;
  Eigen::Vector3d b;
  Eigen::Vector3d axis;
  double expected;
  // acos is steep near +-1: rounding of nearly parallel inputs shows as ~1e-8 rad.
  double tolerance = 1e-12;
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.label; }

class SignedAngleAboutTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(SignedAngleAboutTest, GivesTheSignedAngle) {
  const AngleCase& c = GetParam();
  const double angle = SignedAngleAbout(c.a, c.b, c.axis);
  ASSERT_FALSE(std::isnan(angle));
  EXPECT_NEAR(angle, c.expected, c.tolerance);
}

const Eigen::Vector3d kX = Eigen::Vector3d::UnitX();
const Eigen::Vector3d kY = Eigen::Vector3d::UnitY();
const Eigen::Vector3d kZ = Eigen::Vector3d::UnitZ();

INSTANTIATE_TEST_SUITE_P(
    Rows,
    SignedAngleAboutTest,
    ::testing::Values(
        AngleCase{"WithItself", {0.3, -0.2, 0.9}, {0.3, -0.2, 0.9}, kZ, 0.0},
        AngleCase{"ZeroVector", Eigen::Vector3d::Zero(), {1.0, 2.0, 3.0}, kZ, kPi / 2.0},
        AngleCase{"QuarterTurnUp", kX, kY, kZ, kPi / 2.0},
        AngleCase{"QuarterTurnDown", kX, kY, -kZ, -kPi / 2.0},
        AngleCase{"Antiparallel", kX, -kX, kZ, kPi},
        AngleCase{"UnnormalisedInputs", 3.0 * kX, 0.5 * kY, 7.0 * kZ, kPi / 2.0},
        // Nearly equal long vectors: the dot product of the normalised inputs can round
        // beyond 1 and must be clamped.
        AngleCase{"DotBeyondOne", {1e8, 1e8 + 1.0, 1e8}, {1e8, 1e8 + 1.0, 1e8}, kZ, 0.0, 1e-7},
        AngleCase{"DotBeyondMinusOne", {0.1, 0.7, 0.3}, {-0.1, -0.7, -0.3}, kZ, kPi, 1e-7}),
    testing::CaseLabel());

// ---- FrameRotation ----

struct FrameCase {
  std::string label;
  Eigen::Vector3d primary;
  Eigen::Vector3d secondary;
  int mode;
  Eigen::Matrix3d expected;  // columns X, Y, Z
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.label; }

Eigen::Matrix3d Frame(const Eigen::Vector3d& x,
                      const Eigen::Vector3d& y,
                      const Eigen::Vector3d& z) {
  Eigen::Matrix3d m;
  m << x, y, z;
  return m;
}

class FrameRotationTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameRotationTest, BuildsTheFrame) {
  const FrameCase& c = GetParam();
  const Eigen::Quaterniond q = FrameRotation(c.primary, c.secondary, c.mode);
  EXPECT_NEAR(q.norm(), 1.0, 1e-12);
  EXPECT_TRUE(Columns(q).isApprox(c.expected, 1e-12)) << Columns(q);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    FrameRotationTest,
    ::testing::Values(
        FrameCase{"ModeOneSecondaryGivesZ", kZ, kX, 1, Frame(kY, kZ, kX)},
        FrameCase{"ModeZeroSecondaryGivesX", kZ, kX, 0, Frame(kX, kZ, -kY)},
        // Not unit and not orthogonal: the secondary loses its component along the primary.
        FrameCase{"ModeOneOrthogonalised", 2.0 * kZ, {3.0, 0.0, 5.0}, 1, Frame(kY, kZ, kX)},
        FrameCase{"ModeZeroOrthogonalised", 2.0 * kZ, {3.0, 0.0, 5.0}, 0, Frame(kX, kZ, -kY)},
        // Parallel or zero secondaries fall back to world X (world Y when |Y.x| >= 0.9): in
        // mode 1 Z is the fallback made orthogonal, in mode 0 X is its negative.
        FrameCase{"ParallelAlongZModeOne", kZ, 2.0 * kZ, 1, Frame(kY, kZ, kX)},
        FrameCase{"ParallelAlongZModeZero", kZ, -kZ, 0, Frame(-kX, kZ, kY)},
        FrameCase{"ParallelAlongXModeOne", kX, kX, 1, Frame(kZ, kX, kY)},
        FrameCase{"ParallelAlongXModeZero", kX, kX, 0, Frame(-kY, kX, kZ)},
        FrameCase{"ZeroSecondaryModeOne", kZ, Eigen::Vector3d::Zero(), 1, Frame(kY, kZ, kX)},
        FrameCase{"ZeroSecondaryModeZero", kZ, Eigen::Vector3d::Zero(), 0, Frame(-kX, kZ, kY)},
        // Every mode other than 1 behaves as mode 0.
        FrameCase{"OtherModeIsModeZero", kZ, kX, 7, Frame(kX, kZ, -kY)},
        // A zero primary degenerates to the zero matrix, whose quaternion is the half turn
        // about X; the solvers guard this case before calling.
        FrameCase{
            "ZeroPrimaryIsHalfTurnAboutX", Eigen::Vector3d::Zero(), kX, 1, Frame(kX, -kY, -kZ)}),
    testing::CaseLabel());

// Random directions: Y along the primary, the frame orthonormal and right-handed, the chosen
// axis in the plane of the two directions on the secondary's side.
TEST(FrameRotationRandomTest, YAlongPrimaryAndSecondaryInItsPlane) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal;
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3d d(normal(rng), normal(rng), normal(rng));
    const Eigen::Vector3d r(normal(rng), normal(rng), normal(rng));
    for (const int mode : {0, 1}) {
      const Eigen::Matrix3d m = Columns(FrameRotation(d, r, mode));
      EXPECT_NEAR(m.determinant(), 1.0, 1e-9);
      EXPECT_TRUE(m.col(1).isApprox(d.normalized(), 1e-9));
      const Eigen::Vector3d across = (r - r.dot(d.normalized()) * d.normalized()).normalized();
      EXPECT_TRUE(m.col(mode == 1 ? 2 : 0).isApprox(across, 1e-9)) << mode;
    }
  }
}

// ---- SwingTwist ----

struct SwingTwistCase {
  std::string label;
  Eigen::Quaterniond q;
  Eigen::Vector3d axis;
  Eigen::Quaterniond swing;
  Eigen::Quaterniond twist;
};

void PrintTo(const SwingTwistCase& c, std::ostream* os) { *os << c.label; }

class SwingTwistTest : public ::testing::TestWithParam<SwingTwistCase> {};

TEST_P(SwingTwistTest, SplitsTheRotation) {
  const SwingTwistCase& c = GetParam();
  const auto [swing, twist] = SwingTwist(c.q, c.axis);
  EXPECT_TRUE(swing.coeffs().isApprox(c.swing.coeffs(), 1e-12)) << swing.coeffs().transpose();
  EXPECT_TRUE(twist.coeffs().isApprox(c.twist.coeffs(), 1e-12)) << twist.coeffs().transpose();
  EXPECT_TRUE((swing * twist).coeffs().isApprox(c.q.coeffs(), 1e-12) ||
              (swing * twist).coeffs().isApprox(-c.q.coeffs(), 1e-12));
}

Eigen::Quaterniond About(const Eigen::Vector3d& axis, double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

Eigen::Quaterniond Negated(Eigen::Quaterniond q) {
  q.coeffs() = -q.coeffs();
  return q;
}

const Eigen::Quaterniond kIdentity = Eigen::Quaterniond::Identity();

INSTANTIATE_TEST_SUITE_P(
    Rows,
    SwingTwistTest,
    ::testing::Values(
        SwingTwistCase{"PureTwist", About(kY, 0.7), kY, kIdentity, About(kY, 0.7)},
        SwingTwistCase{"PureSwing", About(kX, 0.7), kY, About(kX, 0.7), kIdentity},
        // w < 0: the twist keeps the sign of w and the swing comes out negated.
        SwingTwistCase{
            "PureSwingNegativeW", Negated(About(kX, 0.7)), kY, About(kX, 0.7), Negated(kIdentity)},
        // A half-turn swing has w = 0: the twist is too short and becomes the identity.
        SwingTwistCase{"HalfTurnSwing", About(kX, kPi), kY, About(kX, kPi), kIdentity},
        SwingTwistCase{"SwingThenTwist",
                       About(kX, 0.4) * About(kY, -0.9),
                       kY,
                       About(kX, 0.4),
                       About(kY, -0.9)}),
    testing::CaseLabel());

// ---- ShortestArc ----

// Opposite directions take the singular-vector branch: a half turn about an axis across the
// direction, still a unit rotation taking one onto the other.
TEST(ShortestArcTest, OppositeDirectionsGiveAHalfTurnAcross) {
  for (const Eigen::Vector3d& v : {Eigen::Vector3d(0.0, 1.0, 0.0),
                                   Eigen::Vector3d(0.3, -0.5, 2.0),
                                   Eigen::Vector3d(1e-3, 0, 0)}) {
    const Eigen::Quaterniond q = ShortestArc(v, -v);
    EXPECT_NEAR(q.norm(), 1.0, 1e-12);
    EXPECT_NEAR(std::abs(q.w()), 0.0, 1e-6);
    EXPECT_NEAR(q.vec().dot(v.normalized()), 0.0, 1e-12);
    EXPECT_TRUE((q * v.normalized()).isApprox(-v.normalized(), 1e-9));
  }
}

}  // namespace
}  // namespace quorvel
