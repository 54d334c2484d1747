// Solves the damped normal equations of a short trajectory window by a sparse Cholesky
// factorisation (LL^T with an approximate minimum degree ordering). The pattern depends only on
// the slot count, the frame count and the bones, so its symbolic analysis is made once and
// kept for every later system of the same shape; each solve only refactors numerically.
//
// Thread safety: one solver per thread; a solver holds the analysis and its workspace.
#pragma once

#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include <Eigen/Core>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

class TrajectorySparseSolver {
 public:
  using Bones = std::vector<std::pair<size_t, size_t>>;

  // Builds the pattern and runs its symbolic analysis, unless the last call had the same
  // shape. Returns whether the analysis succeeded.
  bool Prepare(size_t keypoints, size_t frames, const Bones& bones);

  // Solves (H + damping) x = -g for the prepared shape; false when the analysis failed, the
  // system is empty, or the factorisation or the solve failed.
  bool Solve(const TrajectoryNormalEquations& equations, double lambda, Eigen::VectorXd* step);

  // How many symbolic analyses this solver has made (for tests and benchmarks).
  size_t AnalysisCount() const { return analysis_count_; }

 private:
  void BuildPattern();

  size_t keypoints_ = 0;
  size_t frames_ = 0;
  Bones bones_;
  bool prepared_ = false;
  bool analysed_ = false;
  size_t analysis_count_ = 0;
  Eigen::SparseMatrix<double> matrix_;  // lower triangle, compressed columns
  // Where each value of the normal equations lands in matrix_'s value array.
  std::vector<std::array<int, 6>> slot_entries_;  // per frame and slot, lower 3x3 triangle
  std::vector<std::array<int, 9>> bone_entries_;  // per frame and bone, 3x3 block
  std::vector<int> next_entries_;                 // per frame t + 1 < T and coordinate
  std::vector<int> second_entries_;               // per frame t + 2 < T and coordinate
  Eigen::SimplicialLLT<Eigen::SparseMatrix<double>, Eigen::Lower> factor_;
  Eigen::VectorXd rhs_;
};

}  // namespace quorvel
