// Where the FBX file of a rig name is found: <name>.fbx in the open project's rigs/ folder, then
// in the built-in rig's folder, and the built-in rig itself when neither holds it. The search is
// two paths taken from the project controller without a look at the disk, so the window can hand
// it to work that runs elsewhere; FileFor looks at the disk, so it runs where a wait on the
// project's folder is allowed (the task worker, the player thread), never on the window's thread.
//
// Thread safety: plain values; FileFor may run on any thread.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel {

struct RigSearch {
  // The open project's folder; empty when none is open.
  std::filesystem::path project;
  // The rig that the empty name, and a name that is not a plain file name, stand for.
  std::filesystem::path builtin_rig;

  // The file to load for `rig_name`. Never fails: a look that cannot be answered counts as a
  // missing file.
  std::filesystem::path FileFor(const std::string& rig_name) const;
};

class ProjectController;

// Where the controller's RigFilePath looks for the project open now, taken from what it publishes
// (its folder) and the built-in rig, without a look at the disk. Any thread.
RigSearch RigsOf(const ProjectController& project);

}  // namespace quorvel
