#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include <gtest/gtest.h>

#include <random>

namespace quorvel {
namespace {

// A short problem that exercises every term: noisy observations with a dropout and a weak
// score, bones, a foot below the floor, anchors, contacts and a slot missing in some frames.
struct TermsFixture {
  TrajectoryFitter::Problem problem;
  TrajectoryFitter::Options options;
  std::vector<std::uint8_t> active;
  Eigen::VectorXd positions;
  std::vector<double> lengths;
  std::vector<std::vector<Eigen::Vector3d>> truth;

  TermsFixture(double pixel_noise, bool perturb) {
    const size_t T = 6;
    const testing::FigureTake take(T, {pixel_noise, 0.1, 0.0, 80, 5});
    truth = take.truth;
    problem = take.problem;
    const size_t K = problem.keypoint_count;
    problem.observations[2][1][3].score = 0.3;  // below min_score
    problem.anchors.push_back({1, std::vector<Keypoint3D>(T), 0.02});
    problem.anchors[0].targets[1] = {truth[1][1].x(), truth[1][1].y(), truth[1][1].z(), true};
    problem.anchors[0].targets[4] = {truth[4][1].x(), truth[4][1].y(), truth[4][1].z(), true};
    problem.contacts.push_back({5, {1.0, 0.8, 0.9, 0.0, 1.0, 1.0}});
    problem.contacts.push_back({6, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}});
    active.assign(T * K, 1);
    active[2 * K + 7] = 0;  // slot 7 missing in frame 2
    active[4 * K + 3] = 0;
    std::mt19937 rng(21);
    std::normal_distribution<double> jitter(0.0, perturb ? 0.01 : 0.0);
    positions.setZero(static_cast<Eigen::Index>(3 * K * T));
    for (size_t t = 0; t < T; ++t) {
      for (size_t k = 0; k < K; ++k) {
        if (!active[t * K + k]) continue;
        positions.segment<3>(static_cast<Eigen::Index>(3 * (t * K + k))) =
            truth[t][k] + Eigen::Vector3d(jitter(rng), jitter(rng), jitter(rng));
      }
    }
    // A foot below the floor in frame 3: the perturbed point moves the foot alone, the exact
    // one moves the whole figure of that frame (its bones keep their lengths).
    if (perturb) {
      positions[static_cast<Eigen::Index>(3 * (3 * K + 5) + 2)] = -0.02;
    } else {
      const double dz = -0.02 - truth[3][5].z();
      for (size_t k = 0; k < K; ++k) {
        truth[3][k].z() += dz;
        if (active[3 * K + k]) positions[static_cast<Eigen::Index>(3 * (3 * K + k) + 2)] += dz;
      }
    }
    for (const auto& [a, b] : problem.bones) lengths.push_back((truth[0][a] - truth[0][b]).norm());
    if (perturb) lengths[2] += 0.03;
  }

  TrajectoryFitter::CostContext Context() const {
    return {problem, options, active, problem.initial_positions.size(), problem.keypoint_count};
  }
};

// The gradient of the normal equations must be the exact gradient of the robust cost: the IRLS
// weight of the Cauchy loss is the loss's derivative.
class GradientTest : public ::testing::TestWithParam<double> {};

TEST_P(GradientTest, IsTheFiniteDifferenceGradientOfTheCost) {
  TermsFixture fixture(2.0, true);
  fixture.options.acc_cauchy_scale = GetParam();
  fixture.options.cauchy_scale = 2.0;
  const auto context = fixture.Context();
  TrajectoryNormalEquations equations;
  equations.Build(context, fixture.positions, fixture.lengths);
  const Eigen::VectorXd& g = equations.Gradient();
  const double h = 1e-6;
  for (Eigen::Index i = 0; i < fixture.positions.size(); ++i) {
    if (!fixture.active[static_cast<size_t>(i / 3)]) {
      EXPECT_EQ(g[i], 0.0);
      continue;
    }
    Eigen::VectorXd plus = fixture.positions, minus = fixture.positions;
    plus[i] += h;
    minus[i] -= h;
    const double numeric = (TrajectoryFitter::WindowCost(context, plus, fixture.lengths) -
                            TrajectoryFitter::WindowCost(context, minus, fixture.lengths)) /
                           (2 * h);
    EXPECT_NEAR(g[i], numeric, 1e-4 * (1.0 + std::abs(numeric))) << "unknown " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AccelerationLoss,
                         GradientTest,
                         ::testing::Values(0.0, 1.5),
                         [](const auto& info) {
                           return info.param > 0 ? std::string("Cauchy") : std::string("Quadratic");
                         });

// Where every nonlinear residual is zero, the Gauss-Newton matrix equals the cost's Hessian.
TEST(NormalEquationsTest, AtAZeroResidualPointTheMatrixIsTheHessian) {
  TermsFixture fixture(0.0, false);
  // Noise-free observations of the truth and true lengths: reprojection and bone residuals
  // vanish; the remaining terms are linear.
  for (size_t t = 0; t < fixture.truth.size(); ++t) {
    for (size_t c = 0; c < fixture.problem.cameras.size(); ++c) {
      for (size_t k = 0; k < fixture.problem.keypoint_count; ++k) {
        auto& obs = fixture.problem.observations[t][c][k];
        if (obs.score == 0.0) continue;
        const Eigen::Vector2d uv =
            testing::Project(fixture.problem.cameras[c], fixture.truth[t][k]);
        obs.x = uv.x();
        obs.y = uv.y();
      }
    }
  }
  const auto context = fixture.Context();
  TrajectoryNormalEquations equations;
  equations.Build(context, fixture.positions, fixture.lengths);
  const Eigen::MatrixXd H = equations.DampedDense(0.0);
  const double h = 1e-6;
  const Eigen::Index n = fixture.positions.size();
  Eigen::MatrixXd numeric(n, n);
  TrajectoryNormalEquations shifted;
  for (Eigen::Index i = 0; i < n; ++i) {
    Eigen::VectorXd plus = fixture.positions, minus = fixture.positions;
    plus[i] += h;
    minus[i] -= h;
    shifted.Build(context, plus, fixture.lengths);
    const Eigen::VectorXd g_plus = shifted.Gradient();
    shifted.Build(context, minus, fixture.lengths);
    numeric.col(i) = (g_plus - shifted.Gradient()) / (2 * h);
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    const bool active_i = fixture.active[static_cast<size_t>(i / 3)] != 0;
    for (Eigen::Index j = 0; j < n; ++j) {
      const bool active_j = fixture.active[static_cast<size_t>(j / 3)] != 0;
      if (!active_i || !active_j) {
        // Inactive slots are decoupled with an identity block.
        EXPECT_EQ(H(i, j), (i == j && !active_i) ? 1.0 : 0.0) << i << ", " << j;
        continue;
      }
      EXPECT_NEAR(H(i, j), numeric(i, j), 1e-3 * (1.0 + std::abs(numeric(i, j)))) << i << ", " << j;
    }
  }
}

TEST(NormalEquationsTest, DampingScalesEveryDiagonalEntryWithAFloor) {
  TermsFixture fixture(2.0, true);
  const auto context = fixture.Context();
  TrajectoryNormalEquations equations;
  equations.Build(context, fixture.positions, fixture.lengths);
  equations.SlotBlock(0, 0)(1, 1) = 0.0;  // an entry below the damping floor
  const Eigen::MatrixXd plain = equations.DampedDense(0.0);
  const Eigen::MatrixXd damped = equations.DampedDense(0.5);
  for (Eigen::Index i = 0; i < plain.rows(); ++i) {
    for (Eigen::Index j = 0; j < plain.cols(); ++j) {
      const double expected =
          i == j ? plain(i, i) + 0.5 * std::max(plain(i, i), 1e-6) : plain(i, j);
      EXPECT_DOUBLE_EQ(damped(i, j), expected);
    }
  }
  EXPECT_DOUBLE_EQ(damped(1, 1), 0.5e-6);
}

}  // namespace
}  // namespace quorvel
