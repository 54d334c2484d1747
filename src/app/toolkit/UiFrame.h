// What every window of one frame draws from: the active mode's snapshot, loaded once per frame
// so that all windows see the same state.
//
// Thread safety: made and read on the GUI thread; the snapshot itself is immutable and shared.
#pragma once

#include "pipeline/records/FrameSnapshot.h"

#include <memory>

namespace quorvel {

struct UiFrame {
  // Never null: an empty snapshot stands in when the mode has published none.
  std::shared_ptr<const FrameSnapshot> snapshot;
};

}  // namespace quorvel
