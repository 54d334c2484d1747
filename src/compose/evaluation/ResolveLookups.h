// The look-ups resolving uses over the project's published listings: characters with their
// rig files, imported animations with their results folders, the takes and project folders.
//
// A name or id that is not a plain file name (empty, "." or "..", a separator or a drive
// anywhere) finds nothing, so a composition from elsewhere cannot make the readers open files
// outside the project; with no project open every look-up finds nothing.
//
// Thread safety: the look-ups hold their own copies of the listings (shared constant
// snapshots) and may be called from any thread.
#pragma once

#include "compose/evaluation/ResolvedComposition.h"
#include "project/FileListings.h"
#include "project/ProjectCharacters.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace quorvel {

// rig_file: the first listed character with that exact id, when its rig is usable; clip_folder:
// a take's actor results folder under `takes_folder`, an imported clip's listed results folder
// (else <project>/derived/<id>); prop_file: <project>/props/<name>.fbx when that is a regular
// file (not a folder or a link); source_found: a take's folder under `takes_folder`, an
// imported clip among the listed animations (every clip while none are listed yet).
ResolveLookups MakeResolveLookups(std::shared_ptr<const ProjectCharacters> characters,
                                  std::shared_ptr<const std::vector<AnimationFileInfo>> animations,
                                  const std::filesystem::path& takes_folder,
                                  const std::filesystem::path& project_folder);

}  // namespace quorvel
