// Renaming a clip source in a composition: when a take or an imported animation of the project
// gets a new name, every clip of a character that played it plays it under the new name.
//
// Thread safety: works on the caller's private copy of a document.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <string>

namespace quorvel {

// In every entity that has a character part, every clip whose source is of `kind` and names
// `old_id` gets `new_id`; a take source keeps its actor. A source object with both a "take"
// and a "clip" key is a take source. Returns whether anything changed. Entities, clips and
// sources of an unexpected shape are left as they are: the reader of the whole document
// reports them.
bool RenameClipSource(CompositionDocument& document,
                      ClipSourceKind kind,
                      const std::string& old_id,
                      const std::string& new_id);

}  // namespace quorvel
