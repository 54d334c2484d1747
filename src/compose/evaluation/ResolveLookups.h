// The look-ups resolving uses over the project's published listings: characters with their
// rig files, imported animations with their results folders, the takes and the props. They make
// no file call, so that a pass that reads no file can run on a thread that must not wait for
// the project's folder.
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
#include "project/TakeInfo.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace quorvel {

// The project's published listings the look-ups answer from; a listing left null is not
// listed yet.
struct ResolveListings {
  std::shared_ptr<const ProjectCharacters> characters;
  std::shared_ptr<const std::vector<AnimationFileInfo>> animations;
  std::shared_ptr<const std::vector<TakeInfo>> takes;
  std::shared_ptr<const std::vector<PropFileInfo>> props;
};

// rig_file: the first listed character with that exact id, when its rig is usable; clip_folder:
// a take's actor results folder under `takes_folder`, an imported clip's listed results folder
// (else <project>/derived/<id>); prop_file: the listed prop of that name (<project>/props/
// <name>.fbx while none are listed yet); source_found: a listed take, an imported clip among the
// listed animations (every take or clip while none are listed yet).
ResolveLookups MakeResolveLookups(ResolveListings listings,
                                  const std::filesystem::path& takes_folder,
                                  const std::filesystem::path& project_folder);

}  // namespace quorvel
