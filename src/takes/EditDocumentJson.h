// The edits file's JSON: format "quorvel-edit/2" counts in milliseconds through the
// animation's frame clock, so edits survive a re-processing that changes frame numbering; the
// older "quorvel-edit/1" counted in frames and is still read, never written.
//
// Thread safety: no state.
#pragma once

#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"

#include <nlohmann/json.hpp>

namespace quorvel {

// The document as "quorvel-edit/2" through `clock`. Never fails; with an empty clock every
// time is 0.
nlohmann::json EditDocumentToJson(const EditDocument& document, const FrameTimes& clock);

// A new document from a "quorvel-edit/2" or "quorvel-edit/1" value; tracks of other kinds
// are skipped, sections that convert to no frames are dropped, next_id lies above every id
// read (dropped sections included), and sections come out sorted by start. Throws
// std::runtime_error "not an edit document (quorvel-edit/2)" for another or no tag, and the
// JSON library's errors for a missing key, a wrong type or a number out of range (an id that
// is negative or the largest 64-bit value, a frame beyond 32 bits, a time beyond 64 bits, or a
// time plus its ease that overflows).
EditDocument EditDocumentFromJson(const nlohmann::json& value, const FrameTimes& clock);

}  // namespace quorvel
