// Solves the damped normal equations of a short trajectory window by a sparse Cholesky
// factorisation LL^T. The unknowns come in 3-vectors (one per frame and slot), so the
// factorisation works on 3x3 blocks of a graph with one node per frame and slot: an
// approximate minimum degree ordering of that graph, its elimination tree and the block pattern
// of L are computed once, and each solve only refactors numerically. The pattern depends only
// on the slot count, the frame count and the bones, so a solver kept between windows of the
// same shape (the live stream) never analyses again.
//
// Thread safety: one solver per thread; a solver holds the analysis and its workspace.
#pragma once

#include "pipeline/fitting/TrajectoryNormalEquations.h"

#include <Eigen/Core>

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

class TrajectorySparseSolver {
 public:
  using Bones = std::vector<std::pair<size_t, size_t>>;

  // Orders the nodes and analyses the pattern, unless the last call had the same shape.
  // Returns whether the analysis succeeded (false for an empty system).
  bool Prepare(size_t keypoints, size_t frames, const Bones& bones);

  // Solves (H + damping) x = -g for the prepared shape; false when the analysis failed or a
  // pivot block is not positive definite.
  bool Solve(const TrajectoryNormalEquations& equations, double lambda, Eigen::VectorXd* step);

  // How many analyses this solver has made (for tests and benchmarks).
  size_t AnalysisCount() const { return analysis_count_; }
  // Blocks below the diagonal of L (for tests and benchmarks).
  size_t FactorBlocks() const { return rows_.size(); }

 private:
  void Analyse();
  bool Factorise();

  size_t keypoints_ = 0;
  size_t frames_ = 0;
  Bones bones_;
  bool prepared_ = false;
  bool analysed_ = false;
  size_t analysis_count_ = 0;

  // Elimination order: order_[p] is the node (t * K + k) eliminated p-th, position_ its inverse.
  std::vector<int> order_;
  std::vector<int> position_;
  // Column p of L below the diagonal: rows_[first_[p] .. first_[p + 1]) in ascending order, its
  // blocks in blocks_ at the same places.
  std::vector<int> first_;
  std::vector<int> rows_;
  std::vector<Eigen::Matrix3d> blocks_;
  std::vector<Eigen::Matrix3d> diagonal_;
  // Per row p, the columns k < p with a block in row p and where that block sits.
  std::vector<int> row_first_;
  std::vector<int> row_columns_;
  std::vector<int> row_places_;
  // Where the couplings of the normal equations land in blocks_: per frame and bone (negative
  // when the block lands transposed, shifted by one), per frame and slot the next-frame and
  // second-frame couplings.
  std::vector<int> bone_places_;
  std::vector<int> next_places_;
  std::vector<int> second_places_;
  std::vector<int> scatter_;  // per row, its place in the column being factorised
  Eigen::VectorXd work_;
};

}  // namespace quorvel
