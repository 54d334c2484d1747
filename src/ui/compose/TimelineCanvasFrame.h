// What the Timeline's canvas measures once per frame and its drawing parts share: the layout,
// the pointer, the document and state of the frame, and the pixel of a time.
//
// Thread safety: GUI thread only; lives for one frame.
#pragma once

#include "ui/compose/ComposeTimelineWindow.h"

#include <imgui.h>

#include <cmath>
#include <vector>

namespace quorvel {

struct ComposeTimelineWindow::Canvas {
  const CompositionDocument* document = nullptr;
  const CompositionState* state = nullptr;
  const TimelineView* view = nullptr;
  double fps = 30.0;
  ImDrawList* draw_list = nullptr;
  ImVec2 origin;      // O
  float left = 0.0f;  // L
  float right = 0.0f;
  float top = 0.0f;  // T: the rows' top, below the ruler
  float bottom = 0.0f;
  float fs = 0.0f;
  float fh = 0.0f;
  ImVec2 mouse;
  double mouse_time = 0.0;
  bool hovered = false;          // the time area
  bool headers_hovered = false;  // the header column
  bool hover_delayed = false;    // the time area, for ImGui's normal hover delay
  // A source dragged from the Sources window over the canvas: where it would land.
  bool drop_active = false;
  double drop_time = 0.0;
  double drop_length = 0.0;
  const Entity* drop_target = nullptr;
  std::vector<TimelineRow> rows;

  float Px(double t) const { return view->ToPixel(fps * t); }
  // The row whose span holds y, the last one of several; null above the rows.
  const TimelineRow* RowAt(float y) const {
    if (y < top) return nullptr;
    const TimelineRow* found = nullptr;
    for (const TimelineRow& row : rows) {
      if (y >= row.top && y < row.top + row.height) found = &row;
    }
    return found;
  }
};

// A clip that plays forward over a finite span; any other (speed 0 or below, a span that is
// not a finite number) is shown as a problem at its start and cannot be trimmed.
inline bool ClipHasSpan(const ClipInstance& clip) {
  return clip.speed > 0.0 && std::isfinite((clip.out - clip.in) / clip.speed) &&
         std::isfinite(clip.start);
}
// The clip's end on the timeline; its start when it has no span.
inline double ClipEnd(const ClipInstance& clip) {
  return ClipHasSpan(clip) ? clip.start + (clip.out - clip.in) / clip.speed : clip.start;
}

}  // namespace quorvel
