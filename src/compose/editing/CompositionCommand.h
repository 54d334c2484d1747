// The changes the GUI thread asks of the composition controller, one alternative each; the
// ring stores the alternative's index with each command.
//
// Thread safety: plain values, moved from the GUI thread into the controller's ring.
#pragma once

#include "compose/document/CompositionDocument.h"

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace quorvel {

// Opens a document, replaces the open one (an edit: same id) or closes (null).
struct CompositionSetDocumentCommand {
  std::shared_ptr<const CompositionDocument> document;
};

// Starts (true) or stops playback.
struct CompositionPlayCommand {
  bool play = false;
};

// Moves the playhead, seconds.
struct CompositionSeekCommand {
  double time = 0.0;
};

struct CompositionSetLoopCommand {
  bool loop = true;
};

// Asks for the document evaluated at each of `times`; answered as CompositionRenderFrames with
// the same request id.
struct CompositionRenderFramesCommand {
  std::uint64_t request_id = 0;
  std::shared_ptr<const CompositionDocument> document;
  std::vector<double> times;
};

using CompositionCommand = std::variant<CompositionSetDocumentCommand,    // 0
                                        CompositionPlayCommand,           // 1
                                        CompositionSeekCommand,           // 2
                                        CompositionSetLoopCommand,        // 3
                                        CompositionRenderFramesCommand>;  // 4

}  // namespace quorvel
