// How an actor's measured profile compares with the bone lengths a standing calibration found:
// how many bones were compared, how many of the profile's bones were used, and the median ratio
// of the profile's lengths to the session's. A calibration with bones compared but none used
// means the profile does not fit the person in front of the cameras.
#pragma once

#include <cstdint>

namespace quorvel {

struct ProfileComparison {
  std::uint64_t bones_compared = 0;
  std::uint64_t profile_bones_used = 0;
  double median_ratio = 1.0;
};

}  // namespace quorvel
