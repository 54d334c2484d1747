/*
 * Writes the composition workspace's status line: the controller's last error, then the open
 * document's name, time and range end, or empty values without one.
 */
#include "app/CompositionMode.h"

#include "app/ModeStatus.h"
#include "app/toolkit/Widgets.h"

namespace quorvel {

void CompositionMode::StatusText(const UiFrame&) {
  StatusError(controller_->LastError());
  const std::shared_ptr<const CompositionState> state = controller_->State();
  if (state && state->document) {
    CompositionDocumentStatus(&state->document->name, state->time, state->document->range_end);
  } else {
    CompositionDocumentStatus(nullptr, 0.0, 0.0);
  }
}

}  // namespace quorvel
