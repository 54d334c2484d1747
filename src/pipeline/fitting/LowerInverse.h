// The inverse of a lower triangular matrix, as the trajectory's banded block Cholesky uses it: the
// couplings below a diagonal block are right-hand sides times the block's inverse transposed,
// and a right-hand side that is diagonal or block-diagonal then needs only a scaling of the
// inverse's rows instead of a full triangular solve.
//
// Thread safety: no state.
#pragma once

#include <Eigen/Core>

namespace quorvel {

// Writes the inverse of the lower triangle of `factor` (square, with a non-zero diagonal) into
// `inverse`, resized; its strictly upper triangle is zero.
void LowerInverse(const Eigen::MatrixXd& factor, Eigen::MatrixXd* inverse);

}  // namespace quorvel
