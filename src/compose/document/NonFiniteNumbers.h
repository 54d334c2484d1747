// Where a composition holds a number that is not finite. The file writes such a number as
// null, which no reader takes for a number, so the writer refuses it and the validator lists
// it. Places are written as in the file, such as "transform.t" or "keys.focal_mm[2].v".
//
// Thread safety: pure functions of constant values.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <optional>
#include <string>

namespace quorvel {

// The first place among an entity's own values (its transform, parts, clips and keys) that
// holds a NaN or an infinity; none when every number is finite.
std::optional<std::string> NonFiniteInEntity(const Entity& entity);

// The same for the document's own values (fps, range, aspect, shots, backdrop), its entities
// left out.
std::optional<std::string> NonFiniteInDocument(const CompositionDocument& document);

}  // namespace quorvel
