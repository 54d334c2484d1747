// The Timeline window of the composition workspace: the transport row (to the start, play,
// loop, the time readout, Key, AUTO, fit, Render) over a canvas that shows the composition
// along time: the ruler with the playback range, the Shots row with its cuts, and a row per
// entity carrying a character's clips and, expanded, one key row per keyable channel. Every
// gesture becomes a selection, a playback command to the composition controller or a named
// edit of the compose session; a drag is one gesture: one undo step and one save.
//
// Thread safety: GUI thread only; the controller is reached through its command ring.
#pragma once

#include "app/toolkit/UiWindow.h"
#include "compose/document/CompositionDocument.h"
#include "compose/editing/CompositionState.h"
#include "ui/compose/TimelineRows.h"
#include "ui/postprocess/TimelineView.h"

#include <imgui.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvel {

class ComposeSession;
class ComposeVideo;
class CompositionController;

enum class TimelineDragMode : int {
  None = 0,
  Scrub = 1,
  Pan = 2,
  RangeStart = 3,
  RangeEnd = 4,
  MoveClip = 5,
  TrimClipStart = 6,
  TrimClipEnd = 7,
  MoveKey = 8,
  MoveCut = 9
};

// The target under the pointer, worked out every frame while the canvas is hovered.
struct TimelineHover {
  TimelineDragMode target = TimelineDragMode::None;
  const ClipInstance* clip = nullptr;
  std::size_t key_index = 0;
  bool key_found = false;
  std::size_t shot_index = 0;
  bool shot_found = false;
};

// The pointer drag in progress on the canvas.
struct TimelineDrag {
  TimelineDragMode mode = TimelineDragMode::None;
  double anchor_time = 0.0;
  ClipInstance origin_clip;
  EntityKeys origin_keys;
  std::size_t key_index = 0;
  bool resume_playing = false;
};

class ComposeTimelineWindow : public UiWindow {
 public:
  // The window's "Timeline" in the compose workspace; the session's composition controller
  // receives the playback commands.
  ComposeTimelineWindow(std::shared_ptr<ComposeSession> session,
                        std::shared_ptr<ComposeVideo> video);
  ~ComposeTimelineWindow() override;

  const TimelineSelection& selection() const { return selection_; }
  const TimelineView& view() const { return view_; }
  const TimelineDrag& drag() const { return drag_; }
  const std::set<std::string>& expanded() const { return expanded_; }
  double fps() const { return fps_; }

  // Keys the primary selected entity at the playhead: the transform always, the aim and the
  // scalar channels only where they already have keys.
  void KeySelected(const CompositionDocument& document);
  // Removes the selected clip, key or cut and resets the selection.
  void DeleteSelected();
  // The row list from `top` down; updates the expanded sets.
  std::vector<TimelineRow> BuildRows(const CompositionDocument& document, float top);
  // `t` snapped to the playhead, the range ends and the extra times within 8 px.
  double SnapTime(double t, const std::vector<double>& extra) const;

 protected:
  void OnRender(const UiFrame& frame) override;

 private:
  // Everything the canvas of one frame measures once.
  struct Canvas;

  void RenderTransport(const CompositionDocument& document, const CompositionState& state);
  void RenderTimeline(const CompositionDocument& document, const CompositionState& state);
  void HandleShortcuts(const CompositionDocument& document, const CompositionState& state);
  void RenderMenus(const CompositionDocument& document);
  void Seek(double seconds);
  void Play(bool play);

  // The canvas's parts (TimelineCanvas.cpp, TimelineClipRows.cpp, TimelineKeyRows.cpp).
  TimelineHover HitTest(const Canvas& canvas, const TimelineRow* row) const;
  void HandlePress(const Canvas& canvas, const TimelineRow* row, const TimelineHover& hover);
  void HandleRightPress(const Canvas& canvas, const TimelineRow* row, const TimelineHover& hover);
  void HandleHeaderClicks(const Canvas& canvas, const std::vector<TimelineRow>& rows);
  void UpdateDrag(const Canvas& canvas);
  // The ruler with its range flags; its labels give way to the flags and to the playhead's
  // label `playhead_label`.
  void DrawRuler(const Canvas& canvas, const std::string& playhead_label) const;
  void DrawHeaders(const Canvas& canvas, const std::vector<TimelineRow>& rows) const;
  void DrawClips(const Canvas& canvas, const TimelineRow& row) const;
  void DrawKeyRow(const Canvas& canvas, const TimelineRow& row) const;
  void DrawKeySummary(const Canvas& canvas, const TimelineRow& row) const;
  void DrawShotsRow(const Canvas& canvas, const TimelineRow& row) const;
  void ClipTooltip(const Canvas& canvas, const TimelineRow& row, const ClipInstance& clip) const;
  void KeyTooltip(const Canvas& canvas, const TimelineRow& row, std::size_t index) const;
  void HandleDrop(Canvas& canvas, const TimelineRow* row);
  void DrawDropPreview(const Canvas& canvas) const;
  void AddCutAt(const Canvas& canvas, double mouse_time);
  // The "Add Shot" edit: a cut at `t` (replacing one on its frame) to `camera`.
  void AddShot(double t, const std::string& camera);
  void ApplyClipEdit(const char* label, ClipInstance clip);
  void DragClip(const Canvas& canvas, double delta);
  void DragKey(const Canvas& canvas, double delta);
  void DragCut(const Canvas& canvas);
  std::vector<double> ClipSnapTargets(const CompositionDocument& document) const;
  // ValidateComposition of `document`, made once per document the session shows.
  const CompositionCheck& Check(const CompositionDocument& document);

  std::shared_ptr<ComposeSession> session_;
  CompositionController* controller_;
  std::shared_ptr<ComposeVideo> video_;
  TimelineView view_;
  double fps_ = 30.0;
  std::string shown_composition_;
  bool fit_pending_ = true;
  std::set<std::string> expanded_;
  std::set<std::string> auto_expanded_;
  TimelineSelection selection_;
  TimelineDrag drag_;
  double menu_time_ = 0.0;
  // The marks SnapTime uses, as of this frame.
  SnapMarks marks_;
  // The document `check_` was made for, held so that its address names it alone; null when the
  // last check was of a document the session does not show.
  std::shared_ptr<const CompositionDocument> checked_;
  CompositionCheck check_;
};

// The camera entities as menu items (the current one ticked), or a disabled line saying there
// is none; `pick` gets the picked entity's id.
void CameraMenuItems(const std::vector<Entity>& entities,
                     const std::string& current,
                     const std::function<void(const std::string&)>& pick);

}  // namespace quorvel
