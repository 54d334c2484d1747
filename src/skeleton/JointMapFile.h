// Joint-map files: the user's choice of which rig joint plays which canonical joint, kept
// beside the rig file as "<rig name>.bones.json" (format "quorvel-bones/1") and laid over the
// automatic guess every time the rig is loaded.
//
// Thread safety: no state; a file is replaced atomically, so a reader on another thread sees
// the old or the new file, never part of one.
#pragma once

#include "skeleton/JointMatching.h"
#include "skeleton/Skeleton.h"

#include <map>
#include <optional>
#include <string>

namespace quorvel {

// Canonical joint name to the full name of the rig joint that plays it; an empty value says
// that no rig joint plays it (which removes the joint from the guess).
using JointMap = std::map<std::string, std::optional<std::string>>;

inline constexpr char kJointMapFormat[] = "quorvel-bones/1";

// The rig path with the file name's extension (from its last '.', unless that is the name's
// first character) replaced by ".bones.json"; appended when the name has none.
std::string JointMapPath(const std::string& rig_path);

// No value when the file cannot be opened. Throws std::runtime_error "not a joint map: <path>"
// for another format tag, and "cannot read <path>: <reason>" for malformed JSON, a missing
// "format" or "joints", or a joints value that is neither a string nor null.
std::optional<JointMap> ReadJointMap(const std::string& path);

// Writes every entry (empty values as null) through WriteFileAtomic; its errors propagate and
// leave the previous file intact.
void WriteJointMap(const std::string& path, const JointMap& map);

// GuessJointMap of the rig overlaid by its joint-map file, when there is one. Errors of
// ReadJointMap propagate unchanged.
ResolvedJointMap LoadJointMap(const std::string& rig_path, const Skeleton& rig);

}  // namespace quorvel
