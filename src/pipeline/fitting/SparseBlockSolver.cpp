/*
 * Solves the damped normal equations of a chain of frames, where each block couples with itself
 * and the next two, by sparse Cholesky factorisation. Solve finds which 3 x 3 groups hold
 * non-zeros and compares that pattern and the sizes with those of the previous call. When they
 * differ, Rebuild lays out the matrix and repeats the symbolic analysis; otherwise just the values
 * are rewritten and factorised. The solver keeps the pattern, matrix and analysis between calls,
 * so one instance must not be used by two threads at once.
 */
#include "pipeline/fitting/SparseBlockSolver.h"

#include "pipeline/fitting/BlockSystem.h"

#include <algorithm>

namespace quorvel {
namespace {

// Rounds up, so a size that is not a multiple of 3 gets a shorter last group: 63 gives 21 groups,
// 64 gives 22 with a single row in the last.
int GroupCount(std::size_t n) { return static_cast<int>((n + 2) / 3); }

// Rows or columns of group g, cut at n.
std::pair<int, int> GroupSpan(int g, std::size_t n) {
  return {3 * g, std::min(3 * g + 3, static_cast<int>(n))};
}

// Marks the 3 x 3 sub-blocks (row group, column group) in which any of the matrices has a
// non-zero entry; a NaN counts as non-zero. One pass over every entry, matrix by matrix.
std::vector<bool> NonZeroGroups(const std::vector<Eigen::MatrixXd>& blocks, int groups) {
  std::vector<bool> marked(static_cast<std::size_t>(groups * groups), false);
  for (const Eigen::MatrixXd& block : blocks) {
    for (Eigen::Index c = 0; c < block.cols(); ++c) {
      for (Eigen::Index r = 0; r < block.rows(); ++r) {
        if (block(r, c) != 0.0) marked[static_cast<std::size_t>((r / 3) * groups + c / 3)] = true;
      }
    }
  }
  return marked;
}

}  // namespace

// Merges all frames into one pattern, so a group that is non-zero in a single frame is stored for
// every frame.
BlockPattern BlockPattern::Of(const BlockSystem& system) {
  BlockPattern pattern;
  const int groups = GroupCount(system.BlockSize());
  const std::vector<bool> diagonal = NonZeroGroups(system.diagonal, groups);
  const std::vector<bool> lower1 = NonZeroGroups(system.lower1, groups);
  const std::vector<bool> lower2 = NonZeroGroups(system.lower2, groups);
  const auto at = [groups](int i, int j) { return static_cast<std::size_t>(i * groups + j); };
  for (int i = 0; i < groups; ++i) {
    for (int j = 0; j <= i; ++j) {
      // Just the lower half of a diagonal block is needed, as the matrix is symmetric. Groups on
      // the diagonal are kept even when all zero, because Solve writes the damped diagonal into
      // them.
      if (i == j || diagonal[at(i, j)]) pattern.diagonal.emplace_back(i, j);
    }
  }
  for (int i = 0; i < groups; ++i) {
    for (int j = 0; j < groups; ++j) {
      if (lower1[at(i, j)]) pattern.lower1.emplace_back(i, j);
      if (lower2[at(i, j)]) pattern.lower2.emplace_back(i, j);
    }
  }
  return pattern;
}

SparseBlockSolver& SparseBlockSolver::ForThisThread() {
  // Keeps the analysis alive across calls on the same thread without locking. The reference must
  // not be passed to another thread.
  thread_local SparseBlockSolver solver;
  return solver;
}

void SparseBlockSolver::Rebuild(const BlockSystem& system) {
  const std::size_t n = system.BlockSize();
  const std::size_t count = system.BlockCount();
  std::vector<Eigen::Triplet<double, int>> entries;
  const auto add_pairs = [&](const BlockPattern::Pairs& pairs,
                             std::size_t row_block,
                             std::size_t column_block,
                             bool lower_only) {
    const int row_base = static_cast<int>(row_block * n);
    const int column_base = static_cast<int>(column_block * n);
    for (const auto& [i, j] : pairs) {
      const auto [r0, r1] = GroupSpan(i, n);
      const auto [c0, c1] = GroupSpan(j, n);
      for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
          // Groups on the diagonal straddle it, so their upper entries are dropped here. The
          // lower1 and lower2 blocks lie wholly below the diagonal and go in whole.
          if (!lower_only || c <= r) entries.emplace_back(row_base + r, column_base + c, 0.0);
        }
      }
    }
  };
  for (std::size_t t = 0; t < count; ++t) {
    add_pairs(pattern_.diagonal, t, t, true);
    if (t + 1 < count) add_pairs(pattern_.lower1, t + 1, t, false);
    if (t + 2 < count) add_pairs(pattern_.lower2, t + 2, t, false);
  }
  const auto size = static_cast<Eigen::Index>(n * count);
  matrix_ = SparseMatrix(size, size);
  // The zero values still create stored entries, which reserves a place for each value Solve
  // writes later.
  matrix_.setFromTriplets(entries.begin(), entries.end());
  matrix_.makeCompressed();
  cholesky_.analyzePattern(matrix_);
  analysed_ = cholesky_.info() == Eigen::Success;
  ++analysis_count_;
}

bool SparseBlockSolver::Solve(const BlockSystem& system,
                              double lambda,
                              const std::vector<Eigen::VectorXd>& rhs,
                              std::vector<Eigen::VectorXd>& steps) {
  const std::size_t count = system.BlockCount();
  if (count == 0) {
    steps.clear();
    return true;
  }
  const std::size_t n = system.BlockSize();
  BlockPattern pattern = BlockPattern::Of(system);
  // The pattern leaves out lambda and the values, so a retry with other damping reuses the
  // analysis. Both sizes are compared because 126 unknowns can be 2 blocks of 63 or 3 of 42.
  if (!has_key_ || size_ != n * count || blocks_ != count || !(pattern == pattern_)) {
    pattern_ = std::move(pattern);
    size_ = n * count;
    blocks_ = count;
    has_key_ = true;
    Rebuild(system);
  }
  // A failed analysis is remembered, so the same pattern keeps returning false until a different
  // one triggers Rebuild.
  if (!analysed_) return false;

  // The values go into the fixed pattern, column by column.
  const int* outer = matrix_.outerIndexPtr();
  const int* inner = matrix_.innerIndexPtr();
  double* values = matrix_.valuePtr();
  const auto nn = static_cast<int>(n);
  for (int column = 0; column < static_cast<int>(size_); ++column) {
    const auto block = static_cast<std::size_t>(column / nn);
    const int c = column % nn;
    for (int k = outer[column]; k < outer[column + 1]; ++k) {
      const int row = inner[k];
      const auto row_block = static_cast<std::size_t>(row / nn);
      const int r = row % nn;
      // Rebuild stores no rows beyond two blocks below the column's own, so the last branch can
      // only mean lower2. With n = 63, column 130 is block 2, column 4, and row 195 is block 3,
      // row 6, so the value is lower1[2](6, 4).
      if (row_block == block) {
        const double a = system.diagonal[block](r, c);
        // Damping touches the copy in the matrix and leaves the system as it was, so it can be
        // solved again with another lambda.
        values[k] = row == column ? BlockSystem::Damped(a, lambda) : a;
      } else if (row_block == block + 1) {
        values[k] = system.lower1[block](r, c);
      } else {
        values[k] = system.lower2[block](r, c);
      }
    }
  }
  cholesky_.factorize(matrix_);
  // On this and the next failure, steps keeps its previous contents, so the caller must check the
  // result before using it.
  if (cholesky_.info() != Eigen::Success) return false;

  Eigen::VectorXd b(static_cast<Eigen::Index>(size_));
  for (std::size_t t = 0; t < count; ++t) {
    b.segment(static_cast<Eigen::Index>(t * n), nn) = rhs[t];
  }
  const Eigen::VectorXd x = cholesky_.solve(b);
  if (cholesky_.info() != Eigen::Success) return false;
  steps.resize(count);
  for (std::size_t t = 0; t < count; ++t) {
    steps[t] = x.segment(static_cast<Eigen::Index>(t * n), nn);
  }
  return true;
}

}  // namespace quorvel
