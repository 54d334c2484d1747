// One column of a numeric (forward-difference) Jacobian, shared by the fitters that
// differentiate their residual functions numerically.
//
// Thread safety: a pure function; it writes only the column it is given.
#pragma once

#include <cstddef>
#include <span>

namespace quorvel {

// column[i] = (perturbed[i] - base[i]) / step for every i below column.size(), where
// `perturbed` are the residuals after one parameter was increased by `step` and `base` the
// residuals at the unperturbed parameters. The three ranges have the same length (the caller's
// duty; not checked, so that the inner loop of a solver stays free of tests).
inline void FiniteDifferenceColumn(std::span<const double> perturbed,
                                   std::span<const double> base,
                                   double step,
                                   std::span<double> column) {
  for (std::size_t i = 0; i < column.size(); ++i) column[i] = (perturbed[i] - base[i]) / step;
}

}  // namespace quorvel
