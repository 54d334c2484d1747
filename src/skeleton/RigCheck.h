// Checks that a character rig follows the Mixamo naming convention: finds its name prefix,
// forms the names of its finger joints and lists the expected joints it lacks.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include "skeleton/Skeleton.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class RigMapping;

// Whether a rig can be used, and why not.
struct RigReport {
  bool ok = false;
  // The name prefix found; empty when none was found or when the hips joint is "Hips" itself.
  std::string prefix;
  // Full names (prefix included) of the expected joints the skeleton lacks, in check order.
  std::vector<std::string> missing;
  // Filled by the inspection of a rig file only: the end joints its mapping synthesized, as
  // canonical names without prefix.
  std::vector<std::string> added_end_joints;
  std::string error;
  std::uint64_t joint_count = 0;
  // Filled by the inspection of a rig file only.
  std::shared_ptr<const RigMapping> mapping;
};

// The message of a rig without a hips joint.
inline constexpr char kNoHipsMessage[] = "no Hips joint: this is not a Mixamo-style rig";

// The text before "Hips" in the first joint name, in index order, that ends with "Hips"
// (byte for byte; "hips" does not count); no value when no name does.
std::optional<std::string> FindJointPrefix(const Skeleton& skeleton);

// The 20 finger joint names of one side: prefix + side + "Hand" + finger + segment, thumb 1
// to 4 first, little finger ("Pinky") 4 last.
std::vector<std::string> FingerJointNames(const std::string& prefix, const std::string& side);

// The 65 expected joints of a prefix, in check order: the 22 standard body joints, the
// head-top and toe end joints, then the left and the right fingers.
std::vector<std::string> ExpectedRigJoints(const std::string& prefix);

// Checks `skeleton` for every expected joint behind its prefix. Reports instead of throwing.
RigReport CheckRigJoints(const Skeleton& skeleton);

}  // namespace quorvel
