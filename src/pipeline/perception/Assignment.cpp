/*
 * Finds the cheapest pairing by adding rows one at a time, each along a shortest augmenting path
 * that may move earlier rows to other columns. The core solver needs at least as many columns as
 * rows, so a taller matrix is transposed first and its per-column answer inverted. Forbidden cells
 * stay in the search at a finite price and are filtered out only when the result is read.
 */
#include "pipeline/perception/Assignment.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

// Price of a forbidden cell: far above any gate the tracker uses, so forbidden cells are
// taken only when no finite pairing remains for a row.
constexpr double kForbiddenCost = 1e9;

// Solves n <= m. Arrays are 1-based with index 0 as the sentinel of the augmenting search
// (e-maxx formulation of the Kuhn-Munkres method).
std::vector<int32_t> SolveWide(const std::vector<std::vector<double>>& cost,
                               std::size_t n,
                               std::size_t m) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The price must be finite: a row of infinite cells would leave j1 at 0 and the search would
  // never end.
  auto cell = [&](std::size_t i, std::size_t j) {
    const double c = cost[i][j];
    return std::isfinite(c) ? c : kForbiddenCost;
  };
  std::vector<double> u(n + 1, 0.0);
  std::vector<double> v(m + 1, 0.0);
  // p[j] is the row holding column j, 0 while it is free; way[j] is the column from which the
  // search reached j.
  std::vector<std::size_t> p(m + 1, 0);
  std::vector<std::size_t> way(m + 1, 0);
  std::vector<double> minv(m + 1);
  std::vector<char> used(m + 1);
  for (std::size_t i = 1; i <= n; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), kInf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      double delta = kInf;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        const double cur = cell(i0 - 1, j - 1) - u[i0] - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      // Shifting the potentials keeps matched pairs at reduced cost zero and the others at zero or
      // above, which lets the search extend by the smallest minv.
      for (std::size_t j = 0; j <= m; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks back from the free column, giving each column its predecessor's row; the new row,
    // parked in p[0], lands in the first column of the path.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<int32_t> result(n, -1);
  for (std::size_t j = 1; j <= m; ++j) {
    // Tests the raw cost, since a row forced onto a forbidden column is matched in p but must stay
    // -1.
    if (p[j] != 0 && std::isfinite(cost[p[j] - 1][j - 1])) {
      result[p[j] - 1] = static_cast<int32_t>(j - 1);
    }
  }
  return result;
}

}  // namespace

std::vector<int32_t> SolveAssignment(const std::vector<std::vector<double>>& cost) {
  const std::size_t rows = cost.size();
  if (rows == 0) return {};
  const std::size_t cols = cost[0].size();
  for (std::size_t i = 1; i < rows; ++i) {
    if (cost[i].size() != cols) {
      throw std::invalid_argument("assignment cost row " + std::to_string(i) + " has " +
                                  std::to_string(cost[i].size()) + " entries, expected " +
                                  std::to_string(cols));
    }
  }
  if (cols == 0) return std::vector<int32_t>(rows, -1);
  if (rows <= cols) return SolveWide(cost, rows, cols);

  std::vector<std::vector<double>> transposed(cols, std::vector<double>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) transposed[j][i] = cost[i][j];
  }
  // For the rows {5}, {2}, {7} the transposed row is {5, 2, 7}, by_column is {1} and the result is
  // {-1, 0, -1}.
  const std::vector<int32_t> by_column = SolveWide(transposed, cols, rows);
  std::vector<int32_t> result(rows, -1);
  for (std::size_t j = 0; j < cols; ++j) {
    if (by_column[j] >= 0) result[static_cast<std::size_t>(by_column[j])] = static_cast<int32_t>(j);
  }
  return result;
}

}  // namespace quorvel
