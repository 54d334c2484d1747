// What every window of one frame draws from: the active mode's snapshot, loaded once per frame
// so that all windows see the same state.
//
// Thread safety: made and read on the GUI thread; the snapshot itself is immutable and shared.
#pragma once

#include "pipeline/records/FrameSnapshot.h"

#include <memory>
#include <utility>

namespace quorvel {

struct UiFrame {
  // Never null: an empty snapshot stands in when the mode has published none.
  std::shared_ptr<const FrameSnapshot> snapshot;
};

// The frame for a mode's published snapshot; a mode that has published nothing (null) gets an
// empty snapshot whose actor and camera lists are empty vectors.
inline UiFrame MakeUiFrame(std::shared_ptr<const FrameSnapshot> snapshot) {
  if (!snapshot) snapshot = MakeFrameSnapshot(nullptr, nullptr, nullptr, nullptr, nullptr);
  return UiFrame{std::move(snapshot)};
}

}  // namespace quorvel
