// The sparse path of BlockSystem::Solve: the damped banded matrix as a compressed-column
// lower triangle, factored by a simplicial sparse Cholesky with an approximate minimum degree
// ordering. The sparsity analysis is the costly part, so it is kept per thread with the
// structure it was made for and redone only when the structure changes; every call refills
// the values and redoes only the numeric factorisation.
//
// The structure is taken at the grain of 3 x 3 sub-blocks (one translation or rotation of a
// joint), so couplings that are structurally empty stay out of the pattern. Every diagonal
// sub-block is always in the pattern, so that a parameter no term touches is damped to
// lambda * 1e-6 as on the dense path instead of making the factorisation fail.
//
// Thread safety: one instance per thread (ForThisThread), created on the thread's first sparse
// solve and destroyed when the thread ends; no locks.
#pragma once

#include <Eigen/Core>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

struct BlockSystem;

// Which 3 x 3 sub-blocks (row group, column group) of the diagonal, lower1 and lower2 blocks
// hold a non-zero entry (NaN counts) in any block; listed row group by row group, column
// groups ascending. Group g covers rows or columns 3g .. 3g + 2, the last group cut at n.
struct BlockPattern {
  using Pairs = std::vector<std::pair<int, int>>;

  Pairs diagonal;  // j <= i
  Pairs lower1;
  Pairs lower2;

  static BlockPattern Of(const BlockSystem& system);

  bool operator==(const BlockPattern& other) const = default;
};

class SparseBlockSolver {
 public:
  static SparseBlockSolver& ForThisThread();

  // The sparse path of BlockSystem::Solve (no shared unknowns).
  bool Solve(const BlockSystem& system,
             double lambda,
             const std::vector<Eigen::VectorXd>& rhs,
             std::vector<Eigen::VectorXd>& steps);

  // How many symbolic analyses this thread's solver has run; lets tests see the cache work.
  std::size_t AnalysisCount() const { return analysis_count_; }

 private:
  using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

  void Rebuild(const BlockSystem& system);

  BlockPattern pattern_;
  std::size_t size_ = 0;
  std::size_t blocks_ = 0;
  bool has_key_ = false;
  SparseMatrix matrix_;
  Eigen::SimplicialLLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>> cholesky_;
  bool analysed_ = false;
  std::size_t analysis_count_ = 0;
};

}  // namespace quorvel
