// The 25 body bones of the 26-keypoint body layout (halpe26), each a (parent, child) pair of
// keypoint indices. The order is meaningful: bone-length arrays are indexed by it. It runs
// outward from the hip centre (19), every parent coming before its children.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

struct BonePair {
  std::int32_t parent;
  std::int32_t child;
};

inline constexpr std::size_t kBonePairCount = 25;

// The process-wide constant table; `.data()` gives a pointer to its first pair.
const std::array<BonePair, kBonePairCount>& BonePairTable();

}  // namespace quorvel
