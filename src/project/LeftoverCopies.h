// The temporaries that our whole-file writes leave in a project when the process ends in the
// middle of one: a copy into the project (CopyFileWhole: imported animations, props and rigs,
// a rig's joint map, a new project's cameras and actors) or an atomic save (WriteFileAtomic:
// config.json, cameras.json, actor, character and composition documents). Each is "<name>.tmp"
// beside the file it was to become; no listing shows one, but it takes room on the disk.
//
// Thread safety: no state. Called by an open's loads once the writes of this process into the
// project have landed; a write posted since may be under way, and its temporary stays.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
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
// A temporary whose file has work of this process queued or under way (`under_way` of the file
// it is to become) is that work's, not a leftover, and stays.
// Returns the files removed. Never throws: a folder that is missing or cannot be read holds nothing
// to remove.
std::vector<std::filesystem::path> RemoveLeftoverCopies(
    const std::filesystem::path& project,
    const std::function<bool(const std::string& file)>& under_way = {});

}  // namespace quorvel
