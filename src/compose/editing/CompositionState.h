// What the composition workspace reads of the open composition each frame: the document and
// the playhead.
//
// Thread safety: a plain value, published by the composition controller as a pointer to a
// constant and never changed afterwards.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <memory>

namespace quorvel {

struct CompositionState {
  // Null when no composition is open.
  std::shared_ptr<const CompositionDocument> document;
  // The playhead, seconds.
  double time = 0.0;
};

}  // namespace quorvel
