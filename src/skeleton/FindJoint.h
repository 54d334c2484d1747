// The prefix-aware joint look-up of the solvers and of stored poses: a joint named by the
// rig's own name prefix followed by a plain name ("LeftArm" finds "mixamorig:LeftArm").
#pragma once

#include "skeleton/Skeleton.h"

#include <cstdint>
#include <string_view>

namespace quorvel {

// The index of the first joint named prefix + `name`, the prefix being the text before
// "Hips" in the first joint name that ends with "Hips" (empty when none does). Throws
// std::runtime_error "joint not found: <prefix><name>".
std::int32_t FindJoint(const Skeleton& skeleton, std::string_view name);

}  // namespace quorvel
