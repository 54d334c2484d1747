#include "pipeline/fitting/TrajectoryBandedSolver.h"

#include "pipeline/fitting/LowerInverse.h"

#include <Eigen/Cholesky>

namespace quorvel {

bool TrajectoryBandedSolver::Solve(const TrajectoryNormalEquations& equations,
                                   double lambda,
                                   Eigen::VectorXd* step) {
  const size_t T = equations.Frames();
  const auto width = static_cast<Eigen::Index>(3 * equations.Keypoints());
  if (diagonal_.size() < T) diagonal_.resize(T);
  if (below_.size() + 1 < T) below_.resize(T - 1);
  const Eigen::VectorXd& gradient = equations.Gradient();
  step->resize(gradient.size());
  // The forward substitution runs along with the factorisation; y is kept in `step`.
  const auto y = [&](size_t t) {
    return step->segment(static_cast<Eigen::Index>(t) * width, width);
  };
  const auto e = [&](size_t t) {
    return Eigen::Map<const Eigen::VectorXd>(equations.NextFrame(t), width);
  };
  const auto f = [&](size_t t) {
    return Eigen::Map<const Eigen::VectorXd>(equations.SecondFrame(t), width);
  };

  for (size_t t = 0; t < T; ++t) {
    Eigen::MatrixXd& L = diagonal_[t];
    equations.DampedFrameMatrix(t, lambda, &L);
    // two_back_ holds L_{t,t-2} (made at step t-2), one_back_ holds L_{t+1,t-1} (step t-1).
    // Both couplings update the block in one rank update of [L_{t,t-1} L_{t,t-2}].
    if (t >= 2) {
      couplings_.resize(width, 2 * width);
      couplings_.leftCols(width) = below_[t - 1];
      couplings_.rightCols(width) = two_back_;
      L.selfadjointView<Eigen::Lower>().rankUpdate(couplings_, -1.0);
    } else if (t == 1) {
      L.selfadjointView<Eigen::Lower>().rankUpdate(below_[0], -1.0);
    }
    Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(L);
    if (llt.info() != Eigen::Success) return false;
    const auto lower = L.triangularView<Eigen::Lower>();
    // Both couplings below the block need L_{t,t}^-T; its transpose, the lower triangular
    // inverse, costs a third of a triangular solve with a full right-hand side.
    if (t + 1 < T) LowerInverse(L, &inverse_);

    // Forward: y_t = L_{t,t}^-1 (-g_t - L_{t,t-1} y_{t-1} - L_{t,t-2} y_{t-2}).
    auto yt = y(t);
    yt = -gradient.segment(static_cast<Eigen::Index>(t) * width, width);
    if (t >= 1) yt.noalias() -= below_[t - 1] * y(t - 1);
    if (t >= 2) yt.noalias() -= two_back_ * y(t - 2);
    lower.solveInPlace(yt);

    // L_{t+1,t} = (diag(E_t) - L_{t+1,t-1} L_{t,t-1}^T) L_{t,t}^-T.
    if (t + 1 < T) {
      Eigen::MatrixXd& M = below_[t];
      M.setZero(width, width);
      M.diagonal() = e(t);
      // L_{t+1,t-1} = diag(F_{t-1}) L_{t-1,t-1}^-T is upper triangular.
      if (t >= 1) {
        M.noalias() -= one_back_.triangularView<Eigen::Upper>() * below_[t - 1].transpose();
      }
      product_.noalias() = M * inverse_.triangularView<Eigen::Lower>().transpose();
      M.swap(product_);
    }
    // L_{t+2,t} = diag(F_t) L_{t,t}^-T, made where L_{t,t-2} was, then the two shift on.
    if (t + 2 < T) two_back_.noalias() = f(t).asDiagonal() * inverse_.transpose();
    std::swap(two_back_, one_back_);
  }
  // Backward: x_t = L_{t,t}^-T (y_t - L_{t+1,t}^T x_{t+1} - L_{t+2,t}^T x_{t+2}), where
  // L_{t+2,t}^T x_{t+2} = L_{t,t}^-1 diag(F_t) x_{t+2} needs no stored block.
  Eigen::VectorXd scratch(width);
  for (size_t t = T; t-- > 0;) {
    auto xt = y(t);
    const auto lower = diagonal_[t].triangularView<Eigen::Lower>();
    if (t + 1 < T) xt.noalias() -= below_[t].transpose() * y(t + 1);
    if (t + 2 < T) {
      scratch = f(t).cwiseProduct(y(t + 2));
      lower.solveInPlace(scratch);
      xt -= scratch;
    }
    diagonal_[t].transpose().triangularView<Eigen::Upper>().solveInPlace(xt);
  }
  return true;
}

}  // namespace quorvel
