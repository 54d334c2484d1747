#include "compose/document/ClipSourceRename.h"

#include <nlohmann/json.hpp>

namespace quorvel {

bool RenameClipSource(CompositionDocument& document,
                      ClipSourceKind kind,
                      const std::string& old_id,
                      const std::string& new_id) {
  const auto entities = document.extra.find("entities");
  if (entities == document.extra.end() || !entities->is_array()) return false;
  bool changed = false;
  for (nlohmann::json& entity : *entities) {
    if (!entity.is_object()) continue;
    const auto character = entity.find("character");
    if (character == entity.end() || !character->is_object()) continue;
    const auto animation = entity.find("animation");
    if (animation == entity.end() || !animation->is_object()) continue;
    const auto clips = animation->find("clips");
    if (clips == animation->end() || !clips->is_array()) continue;
    for (nlohmann::json& clip : *clips) {
      if (!clip.is_object()) continue;
      const auto source = clip.find("source");
      if (source == clip.end() || !source->is_object()) continue;
      // "take" wins when both keys are present, as when the document is read.
      const bool is_take = source->contains("take");
      const char* key = is_take ? "take" : "clip";
      if (is_take != (kind == ClipSourceKind::kTake)) continue;
      const auto id = source->find(key);
      if (id == source->end() || !id->is_string() || id->get_ref<const std::string&>() != old_id) {
        continue;
      }
      *id = new_id;
      changed = true;
    }
  }
  return changed;
}

}  // namespace quorvel
