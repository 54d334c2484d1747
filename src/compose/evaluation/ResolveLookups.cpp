#include "compose/evaluation/ResolveLookups.h"

#include "core/FileUtil.h"
#include "takes/TakeNames.h"

#include <algorithm>
#include <system_error>

namespace quorvel {

namespace fs = std::filesystem;

ResolveLookups MakeResolveLookups(std::shared_ptr<const ProjectCharacters> characters,
                                  std::shared_ptr<const std::vector<AnimationFileInfo>> animations,
                                  const fs::path& takes_folder,
                                  const fs::path& project_folder) {
  ResolveLookups lookups;
  const bool open = !project_folder.empty();
  lookups.rig_file = [characters, open](const std::string& id) -> std::optional<fs::path> {
    if (!open || !characters) return std::nullopt;
    for (const CharacterEntry& entry : characters->characters) {
      if (entry.info.id != id) continue;
      if (!entry.usable || entry.rig_path.empty()) return std::nullopt;
      return entry.rig_path;
    }
    return std::nullopt;
  };
  lookups.clip_folder =
      [animations, takes_folder, project_folder, open](const ClipSource& source) -> fs::path {
    if (!open || !IsPlainFileName(source.id)) return {};
    if (source.kind == ClipSourceKind::kTake) {
      if (takes_folder.empty()) return {};
      return ActorResultsPath(takes_folder / source.id, static_cast<std::size_t>(source.actor));
    }
    if (animations) {
      for (const AnimationFileInfo& animation : *animations) {
        if (animation.name == source.id) return animation.results_dir;
      }
    }
    return project_folder / "derived" / source.id;
  };
  lookups.source_found = [animations, takes_folder, open](const ClipSource& source) {
    if (!open || !IsPlainFileName(source.id)) return false;
    if (source.kind == ClipSourceKind::kTake) {
      std::error_code error;
      return !takes_folder.empty() && fs::is_directory(takes_folder / source.id, error);
    }
    // Not listed yet: the next pass, once the list is published, tells.
    if (!animations) return true;
    return std::any_of(
        animations->begin(), animations->end(), [&](const AnimationFileInfo& animation) {
          return animation.name == source.id;
        });
  };
  lookups.prop_file = [project_folder, open](const std::string& name) -> std::optional<fs::path> {
    if (!open || !IsPlainFileName(name)) return std::nullopt;
    fs::path file = project_folder / "props" / (name + ".fbx");
    std::error_code error;
    // The link itself, not what it points to: a link out of the props folder does not count.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    return file;
  };
  return lookups;
}

}  // namespace quorvel
