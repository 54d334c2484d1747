/*
 * Compares the solver for damped, symmetric block systems with a dense factorisation of the same
 * matrix. RandomSystem fills the blocks, FullMatrix lays them out as one explicit matrix with the
 * same damping, and the parameterised test solves both and compares the steps. Blocks couple to
 * the next two, and an optional border of shared unknowns couples to every block. The expected
 * path is sparse without a border up to 128 blocks and dense otherwise. Further tests fix the
 * damping floor, the failure on indefinite blocks, the reuse of the sparse analysis and the
 * non-zero pattern it depends on.
 */
#include "pipeline/fitting/BlockSystem.h"
#include "pipeline/fitting/SparseBlockSolver.h"
#include "support/CaseLabel.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <thread>

namespace quorvel {
namespace {

// Fills a system with a random symmetric positive definite matrix: diagonally dominant
// blocks, random couplings one and two blocks apart and a random border. Sub-blocks of 3 x 3
// listed in `empty_groups` stay zero in every coupling block, so the sparse pattern has holes.
BlockSystem RandomSystem(
    std::size_t blocks, std::size_t n, std::size_t m, std::uint32_t seed, bool holes = true) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto random = [&](std::size_t rows, std::size_t cols) {
    Eigen::MatrixXd a(rows, cols);
    for (Eigen::Index c = 0; c < a.cols(); ++c) {
      for (Eigen::Index r = 0; r < a.rows(); ++r) a(r, c) = unit(rng);
    }
    return a;
  };
  const auto with_holes = [&](Eigen::MatrixXd a) {
    if (!holes) return a;
    // Group pairs (i, j) with i + j odd stay empty: a structure the sparse path can skip.
    for (Eigen::Index c = 0; c < a.cols(); ++c) {
      for (Eigen::Index r = 0; r < a.rows(); ++r) {
        // Entry (0, 3) lies in group pair (0, 1), an odd sum, and is cleared; (3, 3) lies in (1,
        // 1) and stays. The rule is symmetric in row and column, so symmetrising a diagonal block
        // keeps its holes. It does not depend on the seed either, which the analysis reuse test
        // needs.
        if ((r / 3 + c / 3) % 2 == 1) a(r, c) = 0.0;
      }
    }
    return a;
  };
  BlockSystem system(blocks, n, m);
  // Large enough to make every block row diagonally dominant, and H therefore positive definite.
  // The other entries of a row are at most 1 in size and number at most (n - 1) + 4n + m. With n =
  // 6 and m = 3 that is 32, against a diagonal of at least 54 - 1 = 53.
  const double dominance = 6.0 * static_cast<double>(n + m);
  for (std::size_t t = 0; t < blocks; ++t) {
    Eigen::MatrixXd d = with_holes(random(n, n));
    // Without eval() the sum would read the transpose of d while d is being overwritten.
    d = (0.5 * (d + d.transpose())).eval();
    d.diagonal().array() += dominance;
    system.diagonal[t] = d;
    // lower1[t] couples block t + 1 to block t, and lower2[t] couples block t + 2 to block t, so
    // the last blocks have no such partner.
    if (t + 1 < blocks) system.lower1[t] = with_holes(random(n, n));
    if (t + 2 < blocks) system.lower2[t] = with_holes(random(n, n));
    if (m > 0) system.shared_coupling[t] = random(n, m);
    system.gradient[t] = random(n, 1);
  }
  if (m > 0) {
    Eigen::MatrixXd g = random(m, m);
    g = (0.5 * (g + g.transpose())).eval();
    // A shared row meets every block, so its diagonal has to grow with the block count. For 2
    // blocks, n = 6 and m = 3 it gains 54 * 3 = 162, while its other entries sum to at most 12 + 2
    // = 14.
    g.diagonal().array() += dominance * static_cast<double>(blocks + 1);
    system.shared_diagonal = g;
    system.shared_gradient = random(m, 1);
  }
  return system;
}

// The whole damped matrix H, blocks by frame and the shared unknowns last.
Eigen::MatrixXd FullMatrix(const BlockSystem& s, double lambda, bool with_shared) {
  const std::size_t count = s.BlockCount();
  const auto n = static_cast<Eigen::Index>(s.BlockSize());
  // Leaving the border out gives the system in which the shared unknowns do not move.
  const Eigen::Index m = with_shared ? static_cast<Eigen::Index>(s.SharedCount()) : 0;
  const Eigen::Index size = n * static_cast<Eigen::Index>(count) + m;
  Eigen::MatrixXd h = Eigen::MatrixXd::Zero(size, size);
  // First row of block t. at(count) is the first shared row: with 2 blocks of size 6 it is 12.
  const auto at = [&](std::size_t t) { return n * static_cast<Eigen::Index>(t); };
  for (std::size_t t = 0; t < count; ++t) {
    // Only the lower triangle is read and mirrored, so the reference matrix is symmetric whatever
    // the upper triangle holds. Damping then replaces the diagonal alone.
    Eigen::MatrixXd d = s.diagonal[t].selfadjointView<Eigen::Lower>();
    for (Eigen::Index i = 0; i < n; ++i) d(i, i) = BlockSystem::Damped(s.diagonal[t](i, i), lambda);
    h.block(at(t), at(t), n, n) = d;
    if (t + 1 < count) {
      h.block(at(t + 1), at(t), n, n) = s.lower1[t];
      h.block(at(t), at(t + 1), n, n) = s.lower1[t].transpose();
    }
    if (t + 2 < count) {
      h.block(at(t + 2), at(t), n, n) = s.lower2[t];
      h.block(at(t), at(t + 2), n, n) = s.lower2[t].transpose();
    }
    if (m > 0) {
      h.block(at(t), at(count), n, m) = s.shared_coupling[t];
      h.block(at(count), at(t), m, n) = s.shared_coupling[t].transpose();
    }
  }
  if (m > 0) {
    Eigen::MatrixXd g = s.shared_diagonal.selfadjointView<Eigen::Lower>();
    for (Eigen::Index i = 0; i < m; ++i)
      g(i, i) = BlockSystem::Damped(s.shared_diagonal(i, i), lambda);
    h.block(at(count), at(count), m, m) = g;
  }
  return h;
}

// One system size to compare. Without with_shared_step, Solve gets a null pointer for the shared
// step and the reference matrix has no border.
struct SolveCase {
  std::string label;
  std::size_t blocks;
  std::size_t n;
  std::size_t m;
  bool with_shared_step;
  bool sparse;  // the path Solve is expected to take
};

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the case.
void PrintTo(const SolveCase& c, std::ostream* os) { *os << c.label; }

class BlockSystemSolve : public ::testing::TestWithParam<SolveCase> {};

TEST_P(BlockSystemSolve, AgreesWithADenseSolveOfTheWholeMatrix) {
  const SolveCase& c = GetParam();
  const double lambda = 0.05;
  const BlockSystem system =
      RandomSystem(c.blocks, c.n, c.m, 17u + static_cast<unsigned>(c.blocks));
  // Checked first, because both paths should give the same numbers and the comparison below could
  // not tell which one ran.
  EXPECT_EQ(system.UsesSparsePath(), c.sparse);

  std::vector<Eigen::VectorXd> rhs;
  for (const Eigen::VectorXd& g : system.gradient) rhs.push_back(-g);
  const Eigen::VectorXd shared_rhs = -system.shared_gradient;
  std::vector<Eigen::VectorXd> steps;
  Eigen::VectorXd shared_step;
  ASSERT_TRUE(
      system.Solve(lambda, rhs, steps, shared_rhs, c.with_shared_step ? &shared_step : nullptr));
  ASSERT_EQ(steps.size(), c.blocks);

  // With m = 0 a shared step pointer is still passed, but there is no border to compare.
  const bool bordered = c.m > 0 && c.with_shared_step;
  const Eigen::MatrixXd h = FullMatrix(system, lambda, bordered);
  Eigen::VectorXd b(h.rows());
  for (std::size_t t = 0; t < c.blocks; ++t) {
    // The right-hand side and the solution use the layout of FullMatrix: blocks in order, shared
    // unknowns at the tail.
    b.segment(static_cast<Eigen::Index>(t * c.n), static_cast<Eigen::Index>(c.n)) = rhs[t];
  }
  if (bordered) b.tail(static_cast<Eigen::Index>(c.m)) = shared_rhs;
  const Eigen::VectorXd expected = h.ldlt().solve(b);

  Eigen::VectorXd got(h.rows());
  for (std::size_t t = 0; t < c.blocks; ++t) {
    ASSERT_EQ(steps[t].size(), static_cast<Eigen::Index>(c.n));
    got.segment(static_cast<Eigen::Index>(t * c.n), static_cast<Eigen::Index>(c.n)) = steps[t];
  }
  if (bordered) {
    ASSERT_EQ(shared_step.size(), static_cast<Eigen::Index>(c.m));
    got.tail(static_cast<Eigen::Index>(c.m)) = shared_step;
  }
  // The bound is relative for long steps and becomes absolute, near 1e-10, when the expected step
  // is close to zero.
  EXPECT_LT((got - expected).norm(), 1e-10 * (1.0 + expected.norm()));
}

// 128 and 129 blocks sit on either side of the switch to the dense path. A border selects the
// dense path even for one block, and also when its step is not asked for. Block size 7 leaves a
// last group of a single row.
INSTANTIATE_TEST_SUITE_P(Sizes,
                         BlockSystemSolve,
                         ::testing::Values(SolveCase{"OneBlockSparse", 1, 63, 0, true, true},
                                           SolveCase{"TwoBlocksSparse", 2, 6, 0, true, true},
                                           SolveCase{
                                               "BlockSizeNotAMultipleOfThree", 5, 7, 0, true, true},
                                           SolveCase{"FrameBlocksSparse", 12, 63, 0, true, true},
                                           SolveCase{"LargestSparse128", 128, 9, 0, true, true},
                                           SolveCase{"SmallestDense129", 129, 9, 0, true, false},
                                           SolveCase{"OneBlockBordered", 1, 5, 2, true, false},
                                           SolveCase{"TwoBlocksBordered", 2, 6, 3, true, false},
                                           SolveCase{"FrameBlocksBordered", 6, 63, 87, true, false},
                                           SolveCase{"ManyBlocksBordered", 150, 9, 4, true, false},
                                           SolveCase{"BorderLeftOut", 7, 6, 5, false, false}),
                         testing::CaseLabel());

TEST(BlockSystem, NoBlocksSolveNothing) {
  const BlockSystem sparse(0, 63, 0);
  // Starts with three stale entries, so the checks show that Solve empties the vector and does not
  // merely leave it alone.
  std::vector<Eigen::VectorXd> steps(3);
  EXPECT_TRUE(sparse.Solve(0.1, {}, steps, Eigen::VectorXd(), nullptr));
  EXPECT_TRUE(steps.empty());

  // Only the border is left: its unit diagonal is damped to 1 + 0.1 * 1 = 1.1, which divides the
  // right-hand side.
  BlockSystem dense(0, 63, 2);
  dense.shared_diagonal = Eigen::Matrix2d::Identity();
  Eigen::VectorXd shared_step;
  EXPECT_TRUE(dense.Solve(0.1, {}, steps, Eigen::Vector2d(1.0, 2.0), &shared_step));
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(shared_step.isApprox(Eigen::Vector2d(1.0, 2.0) / 1.1));
}

TEST(BlockSystem, DampingRaisesEachDiagonalEntryByLambdaTimesItselfWithAFloor) {
  EXPECT_DOUBLE_EQ(BlockSystem::Damped(4.0, 0.1), 4.4);
  // A zero entry is damped as if its size were 1e-6: 0 + 0.1 * 1e-6 = 1e-7. This keeps an
  // untouched parameter from making the matrix singular.
  EXPECT_DOUBLE_EQ(BlockSystem::Damped(0.0, 0.1), 1e-7);
  // One block with diagonal (4, 0): the damped system is diag(4.4, 1e-7) on both paths (the
  // border of the second system is uncoupled and only forces the dense path).
  for (const std::size_t m : {std::size_t{0}, std::size_t{1}}) {
    BlockSystem system(1, 2, m);
    system.diagonal[0] = Eigen::Vector2d(4.0, 0.0).asDiagonal();
    if (m > 0) system.shared_diagonal(0, 0) = 1.0;
    std::vector<Eigen::VectorXd> steps;
    Eigen::VectorXd shared_step;
    // The right-hand side equals the damped diagonal, so both components of the step must be 1.
    ASSERT_TRUE(system.Solve(0.1,
                             {Eigen::Vector2d(4.4, 1e-7)},
                             steps,
                             Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m)),
                             m > 0 ? &shared_step : nullptr))
        << "m = " << m;
    EXPECT_NEAR(steps[0](0), 1.0, 1e-12);
    EXPECT_NEAR(steps[0](1), 1.0, 1e-9);
  }
}

TEST(BlockSystem, IndefiniteBlockFailsUntilLambdaIsLargeEnough) {
  // [[1, 2], [2, 1]] has eigenvalues 3 and -1; damping adds lambda to both diagonal entries.
  for (const std::size_t m : {std::size_t{0}, std::size_t{1}}) {
    BlockSystem system(3, 2, m);
    // No couplings are set, so the blocks solve independently and only the middle one can make the
    // factorisation fail.
    for (std::size_t t = 0; t < 3; ++t) system.diagonal[t] = Eigen::Matrix2d::Identity() * 3.0;
    system.diagonal[1] << 1.0, 2.0, 2.0, 1.0;
    if (m > 0) system.shared_diagonal(0, 0) = 1.0;
    const std::vector<Eigen::VectorXd> rhs(3, Eigen::Vector2d(1.0, 1.0));
    std::vector<Eigen::VectorXd> steps;
    Eigen::VectorXd shared_step;
    Eigen::VectorXd* shared = m > 0 ? &shared_step : nullptr;
    const Eigen::VectorXd shared_rhs = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(m));
    // At lambda 0.5 the middle block has diagonal 1.5 and determinant 2.25 - 4 = -1.75, so it is
    // still indefinite. At lambda 2 the diagonal is 3 and the determinant 9 - 4 = 5; the
    // right-hand side (1, 1) then gives 1 / (3 + 2) = 0.2 for both unknowns.
    EXPECT_FALSE(system.Solve(0.5, rhs, steps, shared_rhs, shared)) << "m = " << m;
    EXPECT_TRUE(system.Solve(2.0, rhs, steps, shared_rhs, shared)) << "m = " << m;
    EXPECT_TRUE(steps[1].isApprox(Eigen::Vector2d(0.2, 0.2))) << steps[1].transpose();
  }
}

TEST(SparseBlockSolver, ReusesItsAnalysisUntilTheStructureChanges) {
  // A fresh thread has a fresh cache.
  std::thread([] {
    // The exact counts below hold because every Solve here runs on this thread, whose cache
    // nothing has used before.
    const SparseBlockSolver& cache = SparseBlockSolver::ForThisThread();
    BlockSystem system = RandomSystem(10, 9, 0, 5u);
    std::vector<Eigen::VectorXd> rhs(10, Eigen::VectorXd::Ones(9));
    std::vector<Eigen::VectorXd> steps;
    // Reads the steps of the latest Solve, so it has to be called before the next one. It expects
    // ten blocks of nine and a right-hand side of ones.
    const auto expect_matches_dense = [&](const BlockSystem& s, double lambda) {
      const Eigen::MatrixXd h = FullMatrix(s, lambda, false);
      const Eigen::VectorXd expected = h.ldlt().solve(Eigen::VectorXd::Ones(h.rows()));
      for (std::size_t t = 0; t < 10; ++t) {
        EXPECT_TRUE(
            steps[t].isApprox(expected.segment(static_cast<Eigen::Index>(9 * t), 9), 1e-10));
      }
    };
    // A failing ASSERT returns from the lambda only, so the thread is still joined.
    ASSERT_TRUE(system.Solve(0.1, rhs, steps, Eigen::VectorXd(), nullptr));
    EXPECT_EQ(cache.AnalysisCount(), 1u);
    expect_matches_dense(system, 0.1);

    // New values in the same 3 x 3 positions, and another lambda: no new analysis.
    BlockSystem same = RandomSystem(10, 9, 0, 6u);
    ASSERT_TRUE(same.Solve(0.3, rhs, steps, Eigen::VectorXd(), nullptr));
    EXPECT_EQ(cache.AnalysisCount(), 1u);
    expect_matches_dense(same, 0.3);

    // One non-zero entry in a sub-block that was empty everywhere forces a rebuild.
    same.lower2[4](0, 3) = 0.25;
    ASSERT_TRUE(same.Solve(0.3, rhs, steps, Eigen::VectorXd(), nullptr));
    EXPECT_EQ(cache.AnalysisCount(), 2u);
    expect_matches_dense(same, 0.3);

    // Another block count is another structure too.
    BlockSystem longer = RandomSystem(11, 9, 0, 7u);
    // Solve takes one right-hand side per block, so the eleventh block needs its own.
    rhs.push_back(Eigen::VectorXd::Ones(9));
    ASSERT_TRUE(longer.Solve(0.3, rhs, steps, Eigen::VectorXd(), nullptr));
    EXPECT_EQ(cache.AnalysisCount(), 3u);
  }).join();
}

TEST(SparseBlockSolver, KeepsTheDiagonalOfParametersNoTermTouches) {
  // The second 3 x 3 group of every block is all zero: the dense path damps it to
  // lambda * 1e-6, and so does the sparse path.
  BlockSystem system(4, 6, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    system.diagonal[t].topLeftCorner<3, 3>() = Eigen::Matrix3d::Identity() * 2.0;
  }
  std::vector<Eigen::VectorXd> rhs(4, Eigen::VectorXd::Ones(6));
  std::vector<Eigen::VectorXd> steps;
  // Makes sure the values below come from the sparse path.
  ASSERT_TRUE(system.UsesSparsePath());
  ASSERT_TRUE(system.Solve(1.0, rhs, steps, Eigen::VectorXd(), nullptr));
  // The touched group has diagonal 2 + 1 * 2 = 4, so a right-hand side of 1 gives 0.25. The
  // untouched one has only the floor 1 * 1e-6, which gives 1e6; a tolerance of 1e-3 there is 1e-9
  // in relative terms.
  EXPECT_NEAR(steps[2](0), 0.25, 1e-12);
  EXPECT_NEAR(steps[2](4), 1e6, 1e-3);
}

// Each list joins the non-zero positions of all blocks of its kind, as pairs of row group and
// column group. Entry (6, 0) of a diagonal block gives {2, 0}, (0, 6) in lower1 gives {0, 2} and
// (3, 2) in lower2 gives {1, 0}. The pairs on the diagonal are listed even where nothing was set,
// as {0, 0} and {2, 2} show, because damping fills them.
TEST(BlockPattern, ListsNonZeroSubBlocksRowGroupByRowGroup) {
  BlockSystem system(3, 7, 0);  // groups of rows 0-2, 3-5 and 6
  system.diagonal[1](6, 0) = 1.0;
  system.diagonal[2](4, 4) = std::nan("");
  system.lower1[0](0, 6) = -2.0;
  system.lower2[0](3, 2) = 0.5;
  const BlockPattern pattern = BlockPattern::Of(system);
  const BlockPattern::Pairs diagonal = {{0, 0}, {1, 1}, {2, 0}, {2, 2}};
  EXPECT_EQ(pattern.diagonal, diagonal);
  EXPECT_EQ(pattern.lower1, (BlockPattern::Pairs{{0, 2}}));
  EXPECT_EQ(pattern.lower2, (BlockPattern::Pairs{{1, 0}}));
}

}  // namespace
}  // namespace quorvel
