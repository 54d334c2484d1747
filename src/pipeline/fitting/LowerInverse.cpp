#include "pipeline/fitting/LowerInverse.h"

#include <algorithm>

namespace quorvel {

void LowerInverse(const Eigen::MatrixXd& factor, Eigen::MatrixXd* inverse) {
  // Column block j of the inverse is zero above its diagonal block, so each block is solved
  // only with the factor's trailing rows and columns.
  constexpr Eigen::Index kBlock = 16;
  const Eigen::Index n = factor.rows();
  inverse->setIdentity(n, n);
  for (Eigen::Index j = 0; j < n; j += kBlock) {
    const Eigen::Index width = std::min(kBlock, n - j);
    factor.bottomRightCorner(n - j, n - j)
        .triangularView<Eigen::Lower>()
        .solveInPlace(inverse->block(j, j, n - j, width));
  }
}

}  // namespace quorvel
