/*
 * Finds the upper median by partial ordering, without sorting the whole list.
 */
#include "core/Median.h"

#include <algorithm>
#include <cstddef>

namespace quorvel {

std::optional<double> UpperMedian(std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // For {4, 1, 3, 2} `middle` is index 2, which receives 3.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace quorvel
