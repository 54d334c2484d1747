#include "pipeline/fitting/BlockSystem.h"

#include "pipeline/fitting/SparseBlockSolver.h"

#include <Eigen/Cholesky>

#include <algorithm>

namespace quorvel {
namespace {

// The banded block Cholesky factor L of A: L_t on the diagonal, L1[t] at (t + 1, t) and
// L2[t] at (t + 2, t).
struct BandedFactor {
  std::vector<Eigen::MatrixXd> diagonal;
  std::vector<Eigen::MatrixXd> lower1;
  std::vector<Eigen::MatrixXd> lower2;

  // R = L^-1 R, block by block (R_t has n rows and any number of columns).
  void Forward(std::vector<Eigen::MatrixXd>& r) const {
    for (std::size_t t = 0; t < r.size(); ++t) {
      if (t >= 1) r[t].noalias() -= lower1[t - 1] * r[t - 1];
      if (t >= 2) r[t].noalias() -= lower2[t - 2] * r[t - 2];
      diagonal[t].triangularView<Eigen::Lower>().solveInPlace(r[t]);
    }
  }

  // R = L^-T R.
  void Backward(std::vector<Eigen::MatrixXd>& r) const {
    for (std::size_t t = r.size(); t-- > 0;) {
      if (t + 1 < r.size()) r[t].noalias() -= lower1[t].transpose() * r[t + 1];
      if (t + 2 < r.size()) r[t].noalias() -= lower2[t].transpose() * r[t + 2];
      diagonal[t].triangularView<Eigen::Lower>().transpose().solveInPlace(r[t]);
    }
  }
};

}  // namespace

BlockSystem::BlockSystem(std::size_t blocks, std::size_t block_size, std::size_t shared)
    : diagonal(blocks, Eigen::MatrixXd::Zero(block_size, block_size)),
      lower1(blocks, Eigen::MatrixXd::Zero(block_size, block_size)),
      lower2(blocks, Eigen::MatrixXd::Zero(block_size, block_size)),
      gradient(blocks, Eigen::VectorXd::Zero(block_size)),
      shared_coupling(shared > 0 ? blocks : 0, Eigen::MatrixXd::Zero(block_size, shared)),
      shared_diagonal(Eigen::MatrixXd::Zero(shared, shared)),
      shared_gradient(Eigen::VectorXd::Zero(shared)),
      block_size_(block_size) {}

double BlockSystem::Damped(double a, double lambda) { return a + lambda * std::max(a, 1e-6); }

bool BlockSystem::UsesSparsePath() const {
  return SharedCount() == 0 && BlockCount() <= kSparseMaxBlocks;
}

bool BlockSystem::Solve(double lambda,
                        const std::vector<Eigen::VectorXd>& rhs,
                        std::vector<Eigen::VectorXd>& steps,
                        const Eigen::VectorXd& shared_rhs,
                        Eigen::VectorXd* shared_step) const {
  if (UsesSparsePath()) return SparseBlockSolver::ForThisThread().Solve(*this, lambda, rhs, steps);
  return SolveDense(lambda, rhs, steps, shared_rhs, shared_step);
}

bool BlockSystem::SolveDense(double lambda,
                             const std::vector<Eigen::VectorXd>& rhs,
                             std::vector<Eigen::VectorXd>& steps,
                             const Eigen::VectorXd& shared_rhs,
                             Eigen::VectorXd* shared_step) const {
  const std::size_t count = BlockCount();
  const auto n = static_cast<Eigen::Index>(block_size_);
  BandedFactor factor;
  factor.diagonal.resize(count);
  factor.lower1.resize(count);
  factor.lower2.resize(count);

  Eigen::MatrixXd b(n, n);
  for (std::size_t t = 0; t < count; ++t) {
    b = diagonal[t];
    for (Eigen::Index i = 0; i < n; ++i) b(i, i) = Damped(diagonal[t](i, i), lambda);
    // Only the lower triangle is factored, so the updates touch only that half.
    if (t >= 1) b.selfadjointView<Eigen::Lower>().rankUpdate(factor.lower1[t - 1], -1.0);
    if (t >= 2) b.selfadjointView<Eigen::Lower>().rankUpdate(factor.lower2[t - 2], -1.0);
    Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(b);
    if (llt.info() != Eigen::Success) return false;
    factor.diagonal[t] = b.triangularView<Eigen::Lower>();
    const auto lt = factor.diagonal[t].triangularView<Eigen::Lower>().transpose();
    if (t + 1 < count) {
      Eigen::MatrixXd& c = factor.lower1[t];
      c = lower1[t];
      if (t >= 1) c.noalias() -= factor.lower2[t - 1] * factor.lower1[t - 1].transpose();
      lt.solveInPlace<Eigen::OnTheRight>(c);
    }
    if (t + 2 < count) {
      factor.lower2[t] = lower2[t];
      lt.solveInPlace<Eigen::OnTheRight>(factor.lower2[t]);
    }
  }

  // x = A^-1 b in two halves, so that the shared unknowns can use the forward half.
  std::vector<Eigen::MatrixXd> x(count);
  for (std::size_t t = 0; t < count; ++t) x[t] = rhs[t];
  factor.Forward(x);

  const std::size_t m = SharedCount();
  if (m > 0 && shared_step != nullptr) {
    // With Y = L^-1 W: S = G - Y^T Y and r = b_s - Y^T (L^-1 b), the Schur complement of A
    // and its right-hand side; then A x = b - W s.
    std::vector<Eigen::MatrixXd> y(shared_coupling.begin(), shared_coupling.end());
    factor.Forward(y);
    Eigen::MatrixXd s = shared_diagonal;
    for (std::size_t i = 0; i < m; ++i) {
      const auto ii = static_cast<Eigen::Index>(i);
      s(ii, ii) = Damped(shared_diagonal(ii, ii), lambda);
    }
    Eigen::VectorXd r = shared_rhs;
    for (std::size_t t = 0; t < count; ++t) {
      s.selfadjointView<Eigen::Lower>().rankUpdate(y[t].transpose(), -1.0);
      r.noalias() -= y[t].transpose() * x[t];
    }
    Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(s);
    if (llt.info() != Eigen::Success) return false;
    *shared_step = llt.solve(r);
    for (std::size_t t = 0; t < count; ++t) x[t].noalias() -= y[t] * *shared_step;
  }
  factor.Backward(x);

  steps.resize(count);
  for (std::size_t t = 0; t < count; ++t) steps[t] = x[t].col(0);
  return true;
}

}  // namespace quorvel
