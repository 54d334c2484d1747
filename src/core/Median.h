// The upper median of a list of numbers: the robust middle value used for bone lengths,
// reprojection errors and scale ratios, with no averaging so the result is always one of the
// inputs.
//
// Thread safety: a pure function of its argument; safe from any thread.
#pragma once

#include <optional>
#include <vector>

namespace quorvel {

// The element at index count/2 of the values in ascending order (the upper of the two middle
// values for an even count, no averaging); no value for an empty list. The values must be
// numbers (not NaN). Reorders `values`.
std::optional<double> UpperMedian(std::vector<double>& values);

}  // namespace quorvel
