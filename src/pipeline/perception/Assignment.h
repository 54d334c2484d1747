// Optimal assignment of the rows of a rectangular cost matrix to its columns (Hungarian method,
// shortest augmenting paths with row and column potentials).
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

// Pairs every row with at most one column and every column with at most one row at the least
// total cost. Returns per row the paired column or -1. Non-finite cells (NaN, +inf, -inf) are
// forbidden: the solve prices them at 1e9 and drops pairs that land on them, so a row with no
// finite cell gets -1 without keeping another row from its best column. Of equally cheap
// pairings the one found by adding rows in index order and taking the lowest column on ties is
// returned. Throws std::invalid_argument when a row's length differs from the first row's.
std::vector<int32_t> SolveAssignment(const std::vector<std::vector<double>>& cost);

}  // namespace quorvel
