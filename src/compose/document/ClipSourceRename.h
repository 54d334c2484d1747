// Renaming a clip source in a composition: when a take or an imported animation of the project
// gets a new name, every clip of a character that played it plays it under the new name.
//
// Thread safety: works on the caller's private copy of a document.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <string>

namespace quorvel {

// In every entity that has an animation part, every clip whose source is of `kind` and names
// `old_id` gets `new_id`; a take source keeps its actor, and the clips of every actor of the
// take are renamed. Returns whether any clip matched.
bool RenameClipSource(CompositionDocument& document,
                      ClipSourceKind kind,
                      const std::string& old_id,
                      const std::string& new_id);

}  // namespace quorvel
