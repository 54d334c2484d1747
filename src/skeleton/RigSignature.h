// Identifies a rig by a short text computed from its joint names and rest transforms, so that
// results made for one rig are not applied to a changed one.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"

#include <array>
#include <string>
#include <string_view>

namespace quorvel {

// Room for the fixed-point text of any double with four decimals.
using SignatureTextBuffer = std::array<char, 400>;

// The text a rest-transform entry contributes to a signature: the entry rounded to a multiple
// of 0.0001 (halfway cases away from zero), written as "%.4f" writes it in the "C" locale and
// cut to 31 characters. It never depends on the process's locale. Returns a view of `buffer`.
std::string_view SignatureEntryText(double entry, SignatureTextBuffer& buffer);

// 16 lower-case hexadecimal digits: a 64-bit FNV-1a hash of each joint's name followed by the
// texts of its 16 rest-transform entries in column-major order, joint by joint. Parents and
// the standard-name table do not enter it.
std::string RigSignature(const Skeleton& skeleton);

// True when `animation` was made for `skeleton`: by its rig signature, or, when it carries
// none, by its joint names matching the skeleton's one for one.
bool RigMatchesAnimation(const CharacterPerformance& animation, const Skeleton& skeleton);

}  // namespace quorvel
