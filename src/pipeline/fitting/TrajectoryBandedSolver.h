// Solves the damped normal equations of a long trajectory window by a block Cholesky
// factorisation of its block-banded matrix (3K x 3K frame blocks, frame bandwidth two) and two
// banded substitutions. Work and memory grow linearly with the frame count; the full matrix is
// never formed.
//
// Thread safety: one solver per thread; a solver holds its factor blocks as workspace.
#pragma once

#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include <Eigen/Core>

#include <vector>

namespace quorvel {

class TrajectoryBandedSolver {
 public:
  // Solves (H + damping) x = -g; false when a frame's block is not positive definite.
  bool Solve(const TrajectoryNormalEquations& equations, double lambda, Eigen::VectorXd* step);

 private:
  std::vector<Eigen::MatrixXd> diagonal_;  // L_{t,t}, lower triangle
  std::vector<Eigen::MatrixXd> below_;     // L_{t+1,t}
  Eigen::MatrixXd two_back_;               // L_{t,t-2} while step t runs
  Eigen::MatrixXd one_back_;               // L_{t+1,t-1} while step t runs
  Eigen::MatrixXd couplings_;              // [L_{t,t-1} L_{t,t-2}] while step t runs
  Eigen::MatrixXd inverse_;                // L_{t,t}^-1 while step t runs
  Eigen::MatrixXd product_;                // scratch of step t
};

}  // namespace quorvel
