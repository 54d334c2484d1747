/*
 * Walks every entity's clips and rewrites the source ids that match.
 */
#include "compose/document/ClipSourceRename.h"

namespace quorvel {

bool RenameClipSource(CompositionDocument& document,
                      ClipSourceKind kind,
                      const std::string& old_id,
                      const std::string& new_id) {
  bool changed = false;
  for (Entity& entity : document.entities) {
    if (!entity.animation) continue;
    for (ClipInstance& clip : *entity.animation) {
      // The kind must match too: renaming a take leaves an imported clip of the same id alone.
      if (clip.source.kind != kind || clip.source.id != old_id) continue;
      clip.source.id = new_id;
      changed = true;
    }
  }
  return changed;
}

}  // namespace quorvel
