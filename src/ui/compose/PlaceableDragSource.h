// The drag source of the Place window's items: a primitive or a project prop dragged from it
// travels in the session's dragged placeable slot under a data-less "compose.placeable" payload,
// and the composition view's drop target adds it where the mouse is let go.
//
// Thread safety: GUI thread only, inside an ImGui frame.
#pragma once

#include "compose/editing/ComposeSession.h"
#include "ui/compose/ComposeDropper.h"

namespace quorvel {

// Makes the last submitted item (which may have no id) a drag source of `placeable`: while it is
// dragged, every frame sets the payload, stores the placeable in the session and shows `label`
// with a hint on where to let go. True while a drag from that item is in progress.
bool PlaceableDragSource(ComposeSession& session,
                         const ComposeSession::Placeable& placeable,
                         const char* label);

}  // namespace quorvel
