/*
 * Builds four closures that hold their own captures, so they stay usable after the builder
 * returns. Each first checks that a project folder was given, then, except for a take's folder,
 * searches a listing by exact name. A missing listing does not mean the same to each: a rig is
 * then not found, while clips and props get a path built from their name and sources count as
 * held.
 */
#include "compose/evaluation/ResolveLookups.h"

#include "core/FileUtil.h"
#include "takes/TakeNames.h"

#include <algorithm>

namespace quorvel {

namespace fs = std::filesystem;

ResolveLookups MakeResolveLookups(ResolveListings listings,
                                  const fs::path& takes_folder,
                                  const fs::path& project_folder) {
  ResolveLookups lookups;
  const bool open = !project_folder.empty();
  lookups.rig_file = [characters = listings.characters,
                      open](const std::string& id) -> std::optional<fs::path> {
    if (!open || !characters) return std::nullopt;
    for (const CharacterEntry& entry : characters->characters) {
      if (entry.info.id != id) continue;
      // The first entry with the id decides: an unusable one ends the search even if a later
      // duplicate is usable.
      if (!entry.usable || entry.rig_path.empty()) return std::nullopt;
      return entry.rig_path;
    }
    return std::nullopt;
  };
  lookups.clip_folder = [animations = listings.animations, takes_folder, project_folder, open](
                            const ClipSource& source) -> fs::path {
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
    // Also reached when the listing exists but lacks the name, so a returned folder does not prove
    // that the clip is held; source_found answers that.
    return project_folder / "derived" / source.id;
  };
  lookups.source_found = [animations = listings.animations,
                          takes = listings.takes,
                          has_takes = !takes_folder.empty(),
                          open](const ClipSource& source) {
    if (!open || !IsPlainFileName(source.id)) return false;
    // Not listed yet: the next pass, once the list is published, tells.
    if (source.kind == ClipSourceKind::kTake) {
      if (!has_takes) return false;
      // Null and empty differ: a null list answers true, an empty one false.
      if (!takes) return true;
      return std::any_of(takes->begin(), takes->end(), [&](const TakeInfo& take) {
        return take.name == source.id;
      });
    }
    if (!animations) return true;
    return std::any_of(
        animations->begin(), animations->end(), [&](const AnimationFileInfo& animation) {
          return animation.name == source.id;
        });
  };
  lookups.prop_file = [props = listings.props, project_folder, open](
                          const std::string& name) -> std::optional<fs::path> {
    if (!open || !IsPlainFileName(name)) return std::nullopt;
    // Without a list, "chair" gives props/chair.fbx; with one, an unlisted name finds nothing.
    if (!props) return project_folder / "props" / (name + ".fbx");
    for (const PropFileInfo& prop : *props) {
      if (prop.name == name) return prop.path;
    }
    return std::nullopt;
  };
  return lookups;
}

}  // namespace quorvel
