#include "pipeline/fitting/LowerInverse.h"
#include "support/CaseLabel.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

namespace quorvel {
namespace {

struct InverseCase {
  std::string label;
  Eigen::Index size;
};

void PrintTo(const InverseCase& c, std::ostream* os) { *os << c.label; }

class LowerInverseTest : public ::testing::TestWithParam<InverseCase> {};

// The Cholesky factor of a random positive definite matrix, with a full upper triangle of
// garbage that the inverse must not read.
Eigen::MatrixXd FactorWithGarbageAbove(Eigen::Index n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Eigen::MatrixXd a(n, n);
  for (Eigen::Index c = 0; c < n; ++c) {
    for (Eigen::Index r = 0; r < n; ++r) a(r, c) = unit(rng);
  }
  Eigen::MatrixXd spd = a * a.transpose();
  spd.diagonal().array() += 0.5;
  Eigen::MatrixXd factor = spd.llt().matrixL();
  for (Eigen::Index c = 1; c < n; ++c) {
    for (Eigen::Index r = 0; r < c; ++r) factor(r, c) = 1e3 * unit(rng);
  }
  return factor;
}

TEST_P(LowerInverseTest, MatchesATriangularSolveOfTheIdentityAndIsLowerTriangular) {
  const Eigen::Index n = GetParam().size;
  const Eigen::MatrixXd factor = FactorWithGarbageAbove(n, 7u + static_cast<unsigned>(n));
  Eigen::MatrixXd inverse = Eigen::MatrixXd::Constant(2, 5, 9.0);  // resized and overwritten
  LowerInverse(factor, &inverse);
  ASSERT_EQ(inverse.rows(), n);
  ASSERT_EQ(inverse.cols(), n);

  const Eigen::MatrixXd expected =
      factor.triangularView<Eigen::Lower>().solve(Eigen::MatrixXd::Identity(n, n));
  EXPECT_LT((inverse - expected).norm(), 1e-10 * (1.0 + expected.norm()));
  for (Eigen::Index c = 1; c < n; ++c) {
    for (Eigen::Index r = 0; r < c; ++r) ASSERT_EQ(inverse(r, c), 0.0) << r << ", " << c;
  }
  const Eigen::MatrixXd product = factor.triangularView<Eigen::Lower>() * inverse;
  EXPECT_LT((product - Eigen::MatrixXd::Identity(n, n)).norm(), 1e-10);
}

// Sizes below, at and across the 16-column blocks the inverse is solved in, and the frame
// widths of the hand (21 slots) and the body (26 slots).
INSTANTIATE_TEST_SUITE_P(Sizes,
                         LowerInverseTest,
                         ::testing::Values(InverseCase{"One", 1},
                                           InverseCase{"Three", 3},
                                           InverseCase{"OneBlock", 16},
                                           InverseCase{"OneBlockAndOne", 17},
                                           InverseCase{"Hand", 63},
                                           InverseCase{"Body", 78}),
                         testing::CaseLabel());

}  // namespace
}  // namespace quorvel
