/*
 * Checks the float matrix functions MultiplyMat4, InvertMat4 and LookAtMat4 against Eigen.
 * Generators draw random rigid and projection matrices in double, ToMat4 rounds them to float, and
 * the parameterized tests feed the result both to the function under test and, widened back to
 * double, to Eigen. RelativeError then compares the two results. The look-at test has no reference
 * matrix and checks geometric properties instead. Draws come from two random streams, the passed
 * mt19937 and the C library's rand(), so tests that use Rigid seed both before their loop.
 */
#include "render/Mat4.h"
#include "support/CaseLabel.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>

namespace quorvel {
namespace {

using Generator = std::function<Eigen::Matrix4d(std::mt19937&)>;

double Uniform(std::mt19937& random, double low, double high) {
  return std::uniform_real_distribution<double>(low, high)(random);
}

// The rotation comes from rand() through UnitRandom, while the translation comes from the passed
// generator. Seeding one without the other leaves part of the matrix unrepeatable.
Eigen::Matrix4d Rigid(std::mt19937& random) {
  const Eigen::Quaterniond rotation = Eigen::Quaterniond::UnitRandom();
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = rotation.toRotationMatrix();
  m.topRightCorner<3, 1>() =
      Eigen::Vector3d(Uniform(random, -5, 5), Uniform(random, -5, 5), Uniform(random, -5, 5));
  return m;
}

// An OpenGL perspective (right-handed eye space looking down -z).
Eigen::Matrix4d Perspective(std::mt19937& random) {
  const double fov = Uniform(random, 20, 90) * std::numbers::pi / 180;
  const double aspect = Uniform(random, 0.5, 2.5);
  const double near = Uniform(random, 0.05, 1);
  const double far = Uniform(random, 10, 200);
  const double f = 1 / std::tan(fov / 2);
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m(0, 0) = f / aspect;
  m(1, 1) = f;
  // These two entries map eye z = -near to -1 and z = -far to 1 after the divide by w, which the
  // -1 below sets to -z. At z = -near the row gives -near and w is near, hence -1.
  m(2, 2) = -(far + near) / (far - near);
  m(2, 3) = -2 * far * near / (far - near);
  m(3, 2) = -1;
  return m;
}

// The shadow camera's kind: a cube of half size r, near 0.1.
Eigen::Matrix4d Orthographic(std::mt19937& random) {
  const double r = Uniform(random, 1, 10);
  const double far = 2 * r + 20;
  Eigen::Matrix4d m = Eigen::Matrix4d::Zero();
  m(0, 0) = m(1, 1) = 1 / r;
  // There is no divide here, since w stays 1. With r = 5, far is 30: z = -0.1 gives (0.2 - 30.1) /
  // 29.9 = -1, and z = -30 gives (60 - 30.1) / 29.9 = 1.
  m(2, 2) = -2 / (far - 0.1);
  m(2, 3) = -(far + 0.1) / (far - 0.1);
  m(3, 3) = 1;
  return m;
}

// Column vectors meet the right factor first, so the rigid motion acts before the projection.
Eigen::Matrix4d ViewProjection(std::mt19937& random) { return Perspective(random) * Rigid(random); }

Mat4f ToMat4(const Eigen::Matrix4d& m) {
  Mat4f out;
  // Eigen's default storage is column-major, so this map fixes the layout the tests expect of
  // Mat4f: element (row, col) sits at index col * 4 + row.
  Eigen::Map<Eigen::Matrix4f>(out.data()) = m.cast<float>();
  return out;
}

// Relative to the double-precision truth, over the whole matrix.
double RelativeError(const Mat4f& ours, const Eigen::Matrix4d& truth) {
  const Eigen::Matrix4d got = Eigen::Map<const Eigen::Matrix4f>(ours.data()).cast<double>();
  // Both norms are Frobenius norms, so a small entry may be off by more than the tolerance
  // relative to itself. The truth must not be the zero matrix, or this divides by zero.
  return (got - truth).norm() / truth.norm();
}

constexpr int kSeeds = 25;
constexpr double kTolerance = 1e-4;

struct MultiplyCase {
  std::string label;
  Generator a;
  Generator b;
  // Write the product over the left operand.
  bool into_a = false;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label instead of the
// raw bytes of the case, which holds std::function members.
void PrintTo(const MultiplyCase& c, std::ostream* os) { *os << c.label; }

class MultiplyMat4Test : public ::testing::TestWithParam<MultiplyCase> {};

TEST_P(MultiplyMat4Test, MatchesEigen) {
  const MultiplyCase& c = GetParam();
  // Both streams are seeded once per case, before the loop. The loop variable merely counts draws,
  // so reproducing draw 12 means running the earlier ones too.
  std::mt19937 random(7);
  std::srand(7);  // Eigen's UnitRandom draws from rand()
  for (int seed = 0; seed < kSeeds; ++seed) {
    // Float inputs, so that both sides multiply the same numbers.
    const Mat4f a = ToMat4(c.a(random));
    const Mat4f b = ToMat4(c.b(random));
    const Eigen::Matrix4d truth = Eigen::Map<const Eigen::Matrix4f>(a.data()).cast<double>() *
                                  Eigen::Map<const Eigen::Matrix4f>(b.data()).cast<double>();
    Mat4f out{};
    if (c.into_a) {
      // The output starts as a copy of the left operand and is passed as both. An implementation
      // that stored entries while still reading that operand would go wrong here; a itself stays
      // intact.
      out = a;
      MultiplyMat4(out, out, b);
    } else {
      MultiplyMat4(out, a, b);
    }
    EXPECT_LT(RelativeError(out, truth), kTolerance) << "draw " << seed;
  }
}

// Rigid and perspective appear in both orders because the product does not commute, so swapped
// operands would show up.
const MultiplyCase kMultiplyCases[] = {
    {"RigidTimesRigid", Rigid, Rigid},
    {"PerspectiveTimesRigid", Perspective, Rigid},
    {"OrthographicTimesRigid", Orthographic, Rigid},
    {"RigidTimesPerspective", Rigid, Perspective},
    {"IntoLeftOperand", Perspective, Rigid, true},
};

INSTANTIATE_TEST_SUITE_P(Matrices,
                         MultiplyMat4Test,
                         ::testing::ValuesIn(kMultiplyCases),
                         testing::CaseLabel());

struct InvertCase {
  std::string label;
  Generator m;
  // Write the inverse over the input.
  bool in_place = false;
};

void PrintTo(const InvertCase& c, std::ostream* os) { *os << c.label; }

class InvertMat4Test : public ::testing::TestWithParam<InvertCase> {};

TEST_P(InvertMat4Test, MatchesEigen) {
  const InvertCase& c = GetParam();
  std::mt19937 random(11);
  std::srand(11);
  for (int seed = 0; seed < kSeeds; ++seed) {
    const Mat4f m = ToMat4(c.m(random));
    // The reference inverts the matrix already rounded to float, so the rounding done by ToMat4
    // does not count as an error of InvertMat4.
    const Eigen::Matrix4d truth =
        Eigen::Map<const Eigen::Matrix4f>(m.data()).cast<double>().inverse();
    Mat4f out{};
    if (c.in_place) {
      // As in the multiply test, this makes source and destination the same storage.
      out = m;
      InvertMat4(out, out);
    } else {
      InvertMat4(out, m);
    }
    EXPECT_LT(RelativeError(out, truth), kTolerance) << "draw " << seed;
  }
}

const InvertCase kInvertCases[] = {
    {"Rigid", Rigid},
    {"Perspective", Perspective},
    {"Orthographic", Orthographic},
    {"ViewProjection", ViewProjection},
    {"InPlace", ViewProjection, true},
};

INSTANTIATE_TEST_SUITE_P(Matrices,
                         InvertMat4Test,
                         ::testing::ValuesIn(kInvertCases),
                         testing::CaseLabel());

// Random eyes and targets: the eye goes to the origin, the target onto -z at its distance, the
// rotation is proper and orthonormal, and a point straight above the eye looks up (+y).
TEST(LookAtMat4Test, PutsTheEyeAtTheOriginLookingDownMinusZWithUpAbove) {
  std::mt19937 random(5);
  for (int draw = 0; draw < kSeeds; ++draw) {
    const Eigen::Vector3f eye(
        Uniform(random, -5, 5), Uniform(random, -5, 5), Uniform(random, 0, 5));
    const Eigen::Vector3f target(
        Uniform(random, -5, 5), Uniform(random, -5, 5), Uniform(random, -1, 1));
    const Mat4f view = LookAtMat4(
        {eye.x(), eye.y(), eye.z()}, {target.x(), target.y(), target.z()}, {0.0f, 0.0f, 1.0f});
    const Eigen::Matrix4f m = Eigen::Map<const Eigen::Matrix4f>(view.data());
    const Eigen::Matrix3f rotation = m.topLeftCorner<3, 3>();
    // A matrix times its transpose is the identity for reflections too, so the determinant check
    // that follows is what rules out a mirrored view.
    EXPECT_LT((rotation * rotation.transpose() - Eigen::Matrix3f::Identity()).norm(), 1e-5f);
    EXPECT_NEAR(rotation.determinant(), 1.0f, 1e-5f);
    EXPECT_LT((m * eye.homogeneous()).head<3>().norm(), 1e-4f) << "draw " << draw;
    const Eigen::Vector3f seen = (m * target.homogeneous()).head<3>();
    EXPECT_NEAR(seen.z(), -(target - eye).norm(), 1e-4f);
    EXPECT_LT(seen.head<2>().norm(), 1e-4f);
    // World up is +z here. The eye itself maps to the origin, so a point one unit above it must
    // land at positive view y.
    EXPECT_GT((m * (eye + Eigen::Vector3f::UnitZ()).homogeneous()).y(), 0.0f);
    EXPECT_FLOAT_EQ(m(3, 3), 1.0f);
  }
}

}  // namespace
}  // namespace quorvel
