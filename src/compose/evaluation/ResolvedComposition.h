// What resolving a composition produced: per entity the loaded skeleton, mesh and clip
// animations (take edits applied) with a note for whatever cannot be shown, and the caches of
// rigs, clips and props keyed by file, each with the change stamp of the files it was read
// from so that the next pass reuses it while they are unchanged.
//
// Thread safety: a plain value built whole by one pass; everything it points to is shared and
// constant, so published states and rendered frames may keep those pointers after the next
// pass replaced the value.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "skeleton/CharacterPerformance.h"
#include "skeleton/Skeleton.h"
#include "skeleton/SkinMesh.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

// The seconds, from the animation's first frame, of the first and last frame its take edits
// keep (the used range; the whole animation without one).
struct ClipSpan {
  double first = 0.0;
  double last = 0.0;
};

struct ResolvedEntity {
  // The rig's standard skeleton for a character, DefaultSkeleton for a prop; null when nothing
  // can be drawn.
  std::shared_ptr<const Skeleton> skeleton;
  std::shared_ptr<const SkinMesh> mesh;
  // Why the entity cannot be shown; empty when it can.
  std::string note;
  // Per clip id: either a performance with its span, or a note.
  std::map<std::string, std::shared_ptr<const CharacterPerformance>> clip_performances;
  std::map<std::string, std::string> clip_notes;
  std::map<std::string, ClipSpan> clip_spans;
};

struct ResolvedRig {
  std::string stamp;
  std::shared_ptr<const Skeleton> skeleton;
  std::shared_ptr<const SkinMesh> mesh;
  std::string note;
};

struct ResolvedClip {
  std::string stamp;
  std::shared_ptr<const CharacterPerformance> performance;
  ClipSpan span;
  std::string note;
};

struct ResolvedProp {
  std::string stamp;
  std::shared_ptr<const SkinMesh> mesh;
  std::string note;
};

struct ResolvedComposition {
  // Per entity id, for entities with a character part or a prop part.
  std::map<std::string, ResolvedEntity> entities;
  // Caches holding exactly what the document uses: rigs by rig path; clips by results folder,
  // character id and rig path; props by file path or primitive shape and size.
  std::map<std::string, ResolvedRig> rigs;
  std::map<std::string, ResolvedClip> clips;
  std::map<std::string, ResolvedProp> props;
};

// How resolving finds the project's files, so that it knows no project layout itself.
struct ResolveLookups {
  // A project character's rig file; none when the project has no usable rig for the id.
  std::function<std::optional<std::filesystem::path>(const std::string& character_id)> rig_file;
  // The results folder of a clip source (it need not exist); empty when the source names no
  // folder of the project (an id that is not a plain file name, or no project open).
  std::function<std::filesystem::path(const ClipSource& source)> clip_folder;
  // A project prop's file; none when there is none.
  std::function<std::optional<std::filesystem::path>(const std::string& prop_name)> prop_file;
  // Whether the project holds a clip source itself (its take, or its imported clip file), so
  // that a clip of a missing source is not taken for one that only needs a retarget. Unset:
  // every source counts as held.
  std::function<bool(const ClipSource& source)> source_found;
};

// The readers resolving loads files with; tests put counting wrappers around them.
struct ResolveLoaders {
  std::function<std::pair<std::shared_ptr<const Skeleton>, std::shared_ptr<const SkinMesh>>(
      const std::filesystem::path& rig_file)>
      rig;
  std::function<std::optional<CharacterPerformance>(const std::filesystem::path& folder,
                                                    const std::string& character_id)>
      animation;
  std::function<SkinMesh(const std::filesystem::path& prop_file)> prop;
};

// The loaders of the application: LoadCharacterRig (standard skeleton and bound mesh),
// ReadTakeCharacterAnimation, ImportPropMesh.
ResolveLoaders DefaultResolveLoaders();

}  // namespace quorvel
