// The canonical joint table: the 65 unprefixed joint names of the full standard skeleton
// (trunk, head end, arms, legs with toe ends, four segments per finger), in a fixed order,
// each with its canonical parent. Every joint map is keyed by these names.
//
// Thread safety: built once on first use under a thread-safe one-time initialisation, then
// only read; any thread may call these functions.
#pragma once

#include <string>
#include <vector>

namespace quorvel {

// The 65 names in table order, "Hips" first and "RightHandPinky4" last.
const std::vector<std::string>& CanonicalJointTable();

// The canonical parent of a canonical name ("" for "Hips"), and a shared empty string for any
// other name (case matters). A key is canonical when this is not empty or the key is "Hips".
const std::string& FindCanonicalJoint(const std::string& name);

// True for "HeadTop_End", names ending in "Toe_End", and names of at least 4 characters that
// contain "Hand" and end in the digit 4 (finger tips). Decided on the text alone.
bool IsEndJoint(const std::string& name);

}  // namespace quorvel
