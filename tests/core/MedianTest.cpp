/*
 * Checks UpperMedian on a table of lists, from the empty one, which gives std::nullopt, to even
 * counts, where the upper of the two middle values is taken.
 */
#include "core/Median.h"
#include "support/CaseLabel.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

struct MedianCase {
  std::string label;
  std::vector<double> values;
  std::optional<double> expected;
};

void PrintTo(const MedianCase& c, std::ostream* os) { *os << c.label; }

class UpperMedianTable : public ::testing::TestWithParam<MedianCase> {};

TEST_P(UpperMedianTable, TakesTheUpperMiddleValue) {
  // GetParam() is const, so the call works on a mutable copy.
  std::vector<double> values = GetParam().values;
  EXPECT_EQ(UpperMedian(values), GetParam().expected);
}

// Sorted, the even case is 1, 2, 3, 4 and index 4 / 2 = 2 gives 3.0, not the average 2.5.
INSTANTIATE_TEST_SUITE_P(
    Lists,
    UpperMedianTable,
    ::testing::Values(MedianCase{"Empty", {}, std::nullopt},
                      MedianCase{"One", {4.5}, 4.5},
                      MedianCase{"OddUnsorted", {3.0, -1.0, 2.0}, 2.0},
                      MedianCase{"EvenTakesUpperNoAverage", {4.0, 1.0, 3.0, 2.0}, 3.0},
                      MedianCase{"Duplicates", {2.0, 2.0, 1.0, 2.0, 9.0}, 2.0}),
    testing::CaseLabel());

}  // namespace
}  // namespace quorvel
