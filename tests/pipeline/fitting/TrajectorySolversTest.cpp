/*
 * Checks that the sparse and the banded solver compute the same step from the same damped normal
 * equations. The system is built from a stick figure take at its starting positions, and smaller
 * ones are also compared with a dense Cholesky solution. The sparse solver must be given the shape
 * through Prepare before Solve, while the banded one takes everything from the equations. Further
 * tests cover matrices that cannot be factorised, a system without unknowns, and reuse of the
 * sparse analysis.
 */
#include "TrajectoryTestScene.h"
#include "pipeline/fitting/TrajectoryBandedSolver.h"
#include "pipeline/fitting/TrajectoryNormalEquations.h"
#include "pipeline/fitting/TrajectorySparseSolver.h"
#include "support/CaseLabel.h"

#include <Eigen/Cholesky>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace quorvel {
namespace {

struct SystemCase {
  std::string label;
  size_t frames;
  bool with_gaps;        // some slots inactive
  bool dense_reference;  // also compare with a dense factorisation of the whole matrix
};

void PrintTo(const SystemCase& c, std::ostream* os) { *os << c.label; }

// The normal equations of the stick figure's problem at its starting positions.
struct System {
  TrajectoryFitter::Problem problem;
  TrajectoryFitter::Options options;
  std::vector<std::uint8_t> active;
  Eigen::VectorXd positions;
  TrajectoryNormalEquations equations;

  // The order matters: the contact has to be in the problem before Build, and FlattenStart fills
  // the active flags that the context needs.
  System(size_t frames, bool with_gaps)
      : problem(testing::FigureTake(frames, {2.0, with_gaps ? 0.3 : 0.0, 0.05, 60.0, 9}).problem) {
    problem.contacts.push_back({5, std::vector<double>(frames, 0.7)});
    const size_t K = problem.keypoint_count;
    positions = testing::FlattenStart(problem, &active);
    const TrajectoryFitter::CostContext context{problem, options, active, frames, K};
    // The target lengths are medians of the same starting positions, so the bone terms are
    // consistent with the point where the system is built.
    equations.Build(context, positions, TrajectoryFitter::MedianBoneLengths(context, positions));
  }
};

class SolverAgreementTest : public ::testing::TestWithParam<SystemCase> {};

TEST_P(SolverAgreementTest, SparseAndBandedFactorisationsGiveTheSameStep) {
  const SystemCase& c = GetParam();
  System system(c.frames, c.with_gaps);
  const double lambda = 0.01;
  TrajectorySparseSolver sparse;
  TrajectoryBandedSolver banded;
  Eigen::VectorXd sparse_step, banded_step;
  ASSERT_TRUE(sparse.Prepare(system.equations.Keypoints(), c.frames, system.problem.bones));
  ASSERT_TRUE(sparse.Solve(system.equations, lambda, &sparse_step));
  ASSERT_TRUE(banded.Solve(system.equations, lambda, &banded_step));
  // The added 1 keeps the tolerance meaningful when the step itself is close to zero.
  const double scale = 1.0 + banded_step.norm();
  EXPECT_LT((sparse_step - banded_step).norm(), 1e-9 * scale);
  if (c.dense_reference) {
    // The step solves H * step = -gradient, which is why the right side is negated.
    const Eigen::MatrixXd H = system.equations.DampedDense(lambda);
    const Eigen::VectorXd reference = H.llt().solve(-system.equations.Gradient());
    EXPECT_LT((banded_step - reference).norm(), 1e-9 * scale);
    // Puts the step back into the equations, a check that does not depend on the accuracy of the
    // dense factorisation.
    EXPECT_LT((H * banded_step + system.equations.Gradient()).norm(),
              1e-8 * (1.0 + system.equations.Gradient().norm()));
  }
  // A solver used again gives the same answer from its kept workspace.
  Eigen::VectorXd again;
  ASSERT_TRUE(banded.Solve(system.equations, lambda, &again));
  // Equality is exact here, since repeating the same arithmetic must give the same bits. Anything
  // left over in the workspace would show up.
  EXPECT_EQ(again, banded_step);
  ASSERT_TRUE(sparse.Solve(system.equations, lambda, &again));
  EXPECT_EQ(again, sparse_step);
}

// An acceleration term needs three frames, so the first two shapes have none. The figure has 8
// slots, so 129 frames make 3 * 8 * 129 = 3096 unknowns, and the two longest shapes go without the
// dense reference.
INSTANTIATE_TEST_SUITE_P(Shapes,
                         SolverAgreementTest,
                         ::testing::Values(SystemCase{"OneFrame", 1, false, true},
                                           SystemCase{"TwoFrames", 2, false, true},
                                           SystemCase{"ThreeFrames", 3, true, true},
                                           SystemCase{"SevenFramesWithGaps", 7, true, true},
                                           SystemCase{"FortyFrames", 40, false, true},
                                           SystemCase{"SparseLimit", 128, true, false},
                                           SystemCase{"FirstBanded", 129, true, false}),
                         testing::CaseLabel());

TEST(SolverFailureTest, ANonPositiveMatrixFailsOnBothPathsWithoutThrowing) {
  System system(5, false);
  // A symmetric matrix with a negative diagonal entry cannot be positive definite. Damping does
  // not rescue it: the floor of 1e-6 applies, so only 0.01 * 1e-6 is added to -50.
  system.equations.SlotBlock(2, 3)(0, 0) = -50.0;
  TrajectorySparseSolver sparse;
  TrajectoryBandedSolver banded;
  Eigen::VectorXd step;
  // Prepare sees the shape and no values, so it succeeds, and the failure has to come from Solve.
  ASSERT_TRUE(sparse.Prepare(system.equations.Keypoints(), 5, system.problem.bones));
  EXPECT_FALSE(sparse.Solve(system.equations, 0.01, &step));
  EXPECT_FALSE(banded.Solve(system.equations, 0.01, &step));
}

TEST(SolverFailureTest, AnEmptySystemFailsOnTheSparsePath) {
  const std::vector<std::pair<size_t, size_t>> bones;
  TrajectoryNormalEquations equations;
  // Zero keypoints in four frames leave no unknowns at all.
  equations.Reset(0, 4, bones);
  TrajectorySparseSolver sparse;
  Eigen::VectorXd step;
  EXPECT_FALSE(sparse.Prepare(0, 4, bones));
  // Solve must also report failure, and not crash, after a Prepare that was refused.
  EXPECT_FALSE(sparse.Solve(equations, 0.01, &step));
}

TEST(SparseSolverTest, AnalysesEachShapeOnce) {
  System system(6, false);
  TrajectorySparseSolver sparse;
  const auto& bones = system.problem.bones;
  const size_t K = system.equations.Keypoints();
  EXPECT_TRUE(sparse.Prepare(K, 6, bones));
  // The same shape again must reuse the first analysis.
  EXPECT_TRUE(sparse.Prepare(K, 6, bones));
  EXPECT_EQ(sparse.AnalysisCount(), 1u);
  auto fewer = bones;
  fewer.pop_back();
  EXPECT_TRUE(sparse.Prepare(K, 6, fewer));
  // The shorter bone list caused the second analysis and the extra frame causes the third, so both
  // are part of the shape.
  EXPECT_TRUE(sparse.Prepare(K, 7, fewer));
  EXPECT_EQ(sparse.AnalysisCount(), 3u);
}

}  // namespace
}  // namespace quorvel
