// Seeded random composition documents for round-trip and validation properties: every part
// present or absent (animation also present but empty), handles set and unset, unknown keys at
// both levels, ids drawn from a small pool so that duplicates, dangling references and cycles
// come up often.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <cstdint>

namespace quorvel::testing {

struct RandomCompositionOptions {
  // Rotations that reading leaves as they are (unit quaternions whose normalisation changes no
  // bit); otherwise some are scaled away from unit length.
  bool unit_rotations = true;
  int max_entities = 8;
};

CompositionDocument RandomComposition(std::uint32_t seed,
                                      const RandomCompositionOptions& options = {});

// What reading a document's file gives back: rotations normalised, shots and key tracks stably
// sorted by time, a mesh prop's size 1, 1, 1, the default timing without transform keys, eases
// below 0 as 0.
CompositionDocument AsReadBack(CompositionDocument document);

}  // namespace quorvel::testing
