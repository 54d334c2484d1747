// The temporaries that our whole-file writes leave in a project when the process ends in the
// middle of one: a copy into the project (CopyFileWhole: imported animations, props and rigs,
// a rig's joint map, a new project's cameras and actors) or an atomic save (WriteFileAtomic:
// config.json, cameras.json, actor, character and composition documents). Each is "<name>.tmp"
// beside the file it was to become; no listing shows one, but it takes room on the disk.
//
// Thread safety: no state. Called by an open's loads once the writes of this process into the
// project have landed, before anything writes into it again: a temporary of a write that is
// running would go too.
#pragma once

#include <filesystem>
#include <vector>

namespace quorvel {

// Removes the temporaries of our own writers from `project`: in the project folder
// config.json.tmp and cameras.json.tmp; in actors/, characters/ and compositions/ the files
// "<name>.json.tmp"; in animations/ and props/ "<name>.fbx.tmp"; in rigs/ "<name>.fbx.tmp" and
// "<name>.bones.json.tmp". Only regular files of exactly those names go, so that a file of the
// user's (notes.tmp, a folder named like a temporary) stays, and a folder of those names that is
// a link to a folder elsewhere is not walked into: what it holds is not this project's. Each
// removal is logged, at info level, as "[ProjectController] removed the leftover temporary file
// <path>"; a removal that fails is logged as a warning with the system's reason and the rest go on.
// Returns the files removed. Never throws: a folder that is missing or cannot be read holds nothing
// to remove.
std::vector<std::filesystem::path> RemoveLeftoverCopies(const std::filesystem::path& project);

}  // namespace quorvel
