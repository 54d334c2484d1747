#include "skeleton/FindJoint.h"

#include "skeleton/RigCheck.h"

#include <stdexcept>
#include <string>

namespace quorvel {

std::int32_t FindJoint(const Skeleton& skeleton, std::string_view name) {
  const std::string full = FindJointPrefix(skeleton).value_or("") + std::string(name);
  // Names are unique, so the name index gives the first (and only) joint of that name.
  if (!skeleton.HasJoint(full)) throw std::runtime_error("joint not found: " + full);
  return skeleton.JointIndex(full);
}

}  // namespace quorvel
