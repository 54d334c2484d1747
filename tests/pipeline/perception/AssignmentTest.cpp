/*
 * Checks SolveAssignment, which gives each row of a cost matrix the index of its paired column, or
 * -1 for a row left alone. A table of small matrices fixes the exact pairing for edge cases, and
 * uneven rows must throw. Random matrices are then solved twice, by SolveAssignment and by an
 * exhaustive search written here, and the two are compared by pair count and total cost. Both
 * parts rest on the same order of goals: as many finite pairs as possible, then the least total.
 */
#include "pipeline/perception/Assignment.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using Matrix = std::vector<std::vector<double>>;
// A cell that is infinite, of either sign, or NaN marks a forbidden pair; the tests expect such a
// cell never to be chosen.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// `expected` holds one entry per row of `cost`, so a matrix without rows expects an empty result.
struct AssignmentCase {
  std::string label;
  Matrix cost;
  std::vector<int32_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AssignmentCase.
void PrintTo(const AssignmentCase& c, std::ostream* os) { *os << c.label; }

class AssignmentCases : public ::testing::TestWithParam<AssignmentCase> {};

// Compares the pairing itself, so a matrix with several best pairings may join the table only if
// the tie rule is part of the contract.
TEST_P(AssignmentCases, GivesTheExpectedPairing) {
  EXPECT_EQ(SolveAssignment(GetParam().cost), GetParam().expected);
}

// In CheapestTotalNotGreedy, taking the 1.0 first would cost 1 + 10 = 11, while the expected
// pairing costs 2 + 2 = 4. In MostPairsBeforeLeastCost, two pairs at 1 + 55 = 56 win over the
// single pair at 1. In EqualRowsFollowRowOrder both pairings cost 3, and the earlier row gets the
// earlier column.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases,
    AssignmentCases,
    ::testing::Values(
        AssignmentCase{"Empty", {}, {}},
        AssignmentCase{"RowsWithoutColumns", {{}, {}, {}}, {-1, -1, -1}},
        AssignmentCase{"OneFiniteCell", {{4.0}}, {0}},
        AssignmentCase{"OneInfiniteCell", {{kInf}}, {-1}},
        AssignmentCase{"OneNaNCell", {{kNaN}}, {-1}},
        AssignmentCase{"OneNegativeInfiniteCell", {{-kInf}}, {-1}},
        AssignmentCase{"EqualRowsFollowRowOrder", {{1.0, 2.0}, {1.0, 2.0}}, {0, 1}},
        AssignmentCase{"TallIsSolvedTransposed", {{5.0, 1.0}, {1.0, 5.0}, {2.0, 2.0}}, {1, 0, -1}},
        AssignmentCase{
            "TallWithForbiddenCells", {{kInf, kInf}, {kNaN, 3.0}, {kInf, kInf}}, {-1, 1, -1}},
        AssignmentCase{"ForbiddenRowDoesNotBlockOthers", {{kInf, kNaN}, {1.0, 9.0}}, {-1, 0}},
        AssignmentCase{"CheapestTotalNotGreedy", {{1.0, 2.0}, {2.0, 10.0}}, {1, 0}},
        AssignmentCase{"WideLeavesColumnsFree", {{3.0, 1.0, 2.0}}, {1}},
        AssignmentCase{"MostPairsBeforeLeastCost", {{1.0, 50.0}, {kInf, 55.0}}, {0, 1}}),
    testing::CaseLabel());

// Tries a later row that is shorter and one that is longer, so a check in one direction is not
// enough.
TEST(Assignment, RejectsRowsOfAnotherLength) {
  EXPECT_THROW(SolveAssignment({{1.0, 2.0}, {1.0}}), std::invalid_argument);
  EXPECT_THROW(SolveAssignment({{1.0}, {1.0, 2.0}}), std::invalid_argument);
}

// The best pairing by enumeration: most finite pairs first, then the least finite total.
struct Best {
  // Starts below any real count, so the first complete pairing replaces it even when it holds no
  // pairs.
  int pairs = -1;
  double total = 0.0;
};

// Walks the rows depth first and tries each choice for a row. `cost` needs at least one row,
// because the column count is read from cost[0], and `used` comes back as it was passed in.
void Enumerate(const Matrix& cost,
               std::size_t row,
               std::vector<bool>& used,
               int pairs,
               double total,
               Best& best) {
  const std::size_t rows = cost.size();
  const std::size_t cols = cost[0].size();
  if (row == rows) {
    if (pairs > best.pairs || (pairs == best.pairs && total < best.total)) best = {pairs, total};
    return;
  }
  // This branch covers rows without a finite cell and matrices with more rows than columns.
  Enumerate(cost, row + 1, used, pairs, total, best);  // row left unpaired
  for (std::size_t c = 0; c < cols; ++c) {
    if (used[c] || !std::isfinite(cost[row][c])) continue;
    used[c] = true;
    Enumerate(cost, row + 1, used, pairs + 1, total + cost[row][c], best);
    // Frees the column again, or the next choices for this row would find it taken.
    used[c] = false;
  }
}

TEST(Assignment, MatchesBruteForceOnRandomMatrices) {
  // A fixed seed repeats the same matrices from run to run, so a reported trial number can be
  // looked up again.
  std::mt19937_64 rng(20240611);
  // Sides up to 5 keep the search small: a full 5 by 5 matrix has 1546 possible pairings, the
  // empty one included.
  std::uniform_int_distribution<int> size(1, 5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 2000; ++trial) {
    const int rows = size(rng);
    const int cols = size(rng);
    Matrix cost(rows, std::vector<double>(cols));
    for (auto& row : cost) {
      for (double& cell : row) {
        // About 15% of the cells become infinite and 15% NaN; the others are whole numbers from 0
        // to 7.
        const double kind = unit(rng);
        // Small integers make ties common, so the totals are checked, not the pairs.
        cell = kind < 0.15 ? kInf : kind < 0.3 ? kNaN : std::floor(unit(rng) * 8.0);
      }
    }
    const std::vector<int32_t> result = SolveAssignment(cost);
    ASSERT_EQ(result.size(), cost.size());
    std::vector<bool> column_used(cols, false);
    int pairs = 0;
    double total = 0.0;
    for (int r = 0; r < rows; ++r) {
      if (result[r] < 0) continue;
      // Has to come before the lookups below, which use the result as an index.
      ASSERT_LT(result[r], cols);
      ASSERT_FALSE(column_used[result[r]]) << "trial " << trial;
      column_used[result[r]] = true;
      ASSERT_TRUE(std::isfinite(cost[r][result[r]])) << "trial " << trial;
      ++pairs;
      total += cost[r][result[r]];
    }
    Best best;
    std::vector<bool> used(cols, false);
    Enumerate(cost, 0, used, 0, 0.0, best);
    EXPECT_EQ(pairs, best.pairs) << "trial " << trial;
    EXPECT_DOUBLE_EQ(total, best.total) << "trial " << trial;
  }
}

}  // namespace
}  // namespace quorvel
