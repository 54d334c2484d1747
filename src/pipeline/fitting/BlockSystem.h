// Normal equations of the skeleton fitter's window solve, grouped by frame: T blocks of n
// unknowns coupled only with the next two blocks (the second differences of the motion
// priors), optionally bordered by m shared unknowns coupled with every block. Solve damps the
// diagonal for one Levenberg-Marquardt lambda and solves either by a dense banded block
// Cholesky factorisation with a Schur complement for the shared unknowns, or by a sparse
// Cholesky factorisation whose analysis is cached per thread (T <= 128 and no shared unknowns).
//
// Thread safety: one system per window and thread. Solve keeps its sparse analysis in a
// thread-local cache, so systems on different threads share nothing.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace quorvel {

struct BlockSystem {
  // Largest block count that takes the sparse path (without shared unknowns).
  static constexpr std::size_t kSparseMaxBlocks = 128;

  // T blocks of n unknowns and m shared unknowns, every part zero-filled.
  BlockSystem(std::size_t blocks, std::size_t block_size, std::size_t shared);

  std::size_t BlockCount() const { return diagonal.size(); }
  std::size_t BlockSize() const { return block_size_; }
  std::size_t SharedCount() const { return static_cast<std::size_t>(shared_diagonal.rows()); }

  // Solves (H + damping) x = b for one lambda: every diagonal entry a of a block, and of the
  // shared diagonal, becomes a + lambda * max(a, 1e-6). `rhs` holds T vectors of n (the
  // negated gradients); `steps` is resized and filled. The shared coupling takes part only
  // when `shared_step` is given; it then receives m values. Returns false when a
  // factorisation or solve fails (the steps are then not to be used); throws only
  // std::bad_alloc. The system itself is not changed.
  bool Solve(double lambda,
             const std::vector<Eigen::VectorXd>& rhs,
             std::vector<Eigen::VectorXd>& steps,
             const Eigen::VectorXd& shared_rhs,
             Eigen::VectorXd* shared_step) const;

  // Whether Solve takes the sparse path.
  bool UsesSparsePath() const;

  // The damped value of a diagonal entry.
  static double Damped(double a, double lambda);

  // Symmetric; only the lower triangle (row >= column) is read.
  std::vector<Eigen::MatrixXd> diagonal;
  // Entry t couples block t + 1 (rows) with block t (columns); the last entry is unused.
  std::vector<Eigen::MatrixXd> lower1;
  // Entry t couples block t + 2 (rows) with block t (columns); the last two are unused.
  std::vector<Eigen::MatrixXd> lower2;
  std::vector<Eigen::VectorXd> gradient;
  // Entry t couples block t (rows) with the shared unknowns (columns); empty when m = 0.
  std::vector<Eigen::MatrixXd> shared_coupling;
  // Symmetric; only the lower triangle is read.
  Eigen::MatrixXd shared_diagonal;
  Eigen::VectorXd shared_gradient;

 private:
  bool SolveDense(double lambda,
                  const std::vector<Eigen::VectorXd>& rhs,
                  std::vector<Eigen::VectorXd>& steps,
                  const Eigen::VectorXd& shared_rhs,
                  Eigen::VectorXd* shared_step) const;

  std::size_t block_size_;
};

}  // namespace quorvel
