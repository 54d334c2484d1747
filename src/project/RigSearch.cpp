#include "project/RigSearch.h"

#include "core/FileUtil.h"
#include "project/PathExists.h"
#include "project/ProjectController.h"

namespace quorvel {
namespace fs = std::filesystem;

fs::path RigSearch::FileFor(const std::string& rig_name) const {
  // A rig name comes from project files; one that is not a plain file name could reach any
  // file, so it stands for the built-in rig like a name without a file.
  if (rig_name.empty() || !IsPlainFileName(rig_name)) return builtin_rig;
  const std::string file_name = rig_name + ".fbx";
  if (!project.empty()) {
    fs::path candidate = project / "rigs" / file_name;
    if (PathExists(candidate)) return candidate;
  }
  fs::path builtin = builtin_rig.parent_path() / file_name;
  if (PathExists(builtin)) return builtin;
  return builtin_rig;
}

RigSearch RigsOf(const ProjectController& project) {
  // The empty name stands for the built-in rig, which RigFilePath answers without a look.
  return RigSearch{project.ProjectPath(), project.RigFilePath("")};
}

}  // namespace quorvel
