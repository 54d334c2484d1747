// The keyable scalar channels of an entity.
#pragma once

#include <cstdint>

namespace quorvel {

// Focal length (camera part), visibility (any entity), intensity (light part), pan and tilt
// (camera part, degrees).
enum class KeyChannel : std::int32_t {
  kFocalLength = 0,
  kVisibility = 1,
  kIntensity = 2,
  kPan = 3,
  kTilt = 4
};

}  // namespace quorvel
