// The horizontal time axis and the vertical row scroll of a timeline: maps between time and
// screen x, fits, pans, zooms and follows the playhead, keeps the rows scrollable, and draws
// what every timeline shares: the ruler with its grid, the playhead with its label and the
// rows' scrollbar. Time is a double in the owner's unit (frames for both timelines); screen
// values are pixels as Dear ImGui gives them.
//
// A plain value with public fields: its window holds it and may write start and the row scroll
// directly (the composition timeline pans its rows itself); it keeps no reference to anything.
//
// Thread safety: GUI thread only; the drawing calls need a current ImGui frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

struct TimelineView {
  static constexpr float kFitMargin = 12.0f;    // px on each side of a fitted range
  static constexpr double kZoomStep = 1.2;      // per wheel notch
  static constexpr double kMinScale = 0.05;     // px per unit
  static constexpr double kMaxScale = 60.0;     // px per unit, for zooming only
  static constexpr double kPanStep = 0.1;       // of the visible span per notch
  static constexpr float kRowScrollFrames = 3;  // frame heights per notch
  static constexpr double kFollowMargin = 0.05;
  static constexpr ImU32 kPlayheadColour = IM_COL32(240, 90, 60, 255);

  double start = 0.0;           // time at the left edge of the time area
  double scale = 4.0;           // pixels per time unit
  float origin = 0.0f;          // screen x of the time area's left edge
  float width = 1.0f;           // px, at least 1
  double last_playhead = -1.0;  // seen by the previous Follow
  float scroll = 0.0f;          // px of the rows scrolled off the top
  float content_height = 0.0f;  // px of all rows
  float visible_height = 0.0f;  // px of the area that shows them

  void SetExtent(float origin_x, float area_width);
  float ToPixel(double time) const;
  double ToTime(float x) const;
  // The visible time span, width / scale.
  double Span() const { return width / scale; }
  // Shows [first, last] with the fit margin on each side; returns the new scale.
  double Fit(double first, double last);
  // Drags the content `dx` px to the right: earlier times come into view.
  void Pan(float dx);
  // Stores the rows' heights and keeps the scroll within them.
  void SetRows(float content, float visible);
  // The mouse wheel: scrolls overflowing rows, pans, or with Ctrl zooms about `anchor_x`.
  void HandleWheel(const ImGuiIO& io, float anchor_x);
  // Wheel notches `wheel` (vertical, positive away from the user) and `wheel_h`, with the
  // modifiers and the frame height given: the arithmetic of HandleWheel.
  void ApplyWheel(
      float wheel, float wheel_h, bool ctrl, bool shift, float anchor_x, float frame_height);
  // At most half a view before `first`; never so late that `last` is left of the middle.
  void ClampStart(double first, double last);
  // Pages the view to a playhead that moved out of it (or into its last 5 %).
  void Follow(double playhead, bool suppress);

  // The ruler's major step (the first candidate at least 4.5 font sizes wide) and minor step.
  struct RulerSteps {
    std::int32_t major = 1;
    std::int32_t minor = 1;
  };
  RulerSteps ChooseRulerSteps(std::span<const std::int32_t> candidates, float font_size) const;

  // The screen x range of something drawn over the ruler (the playhead's label, a range flag):
  // the ruler's labels give way to it.
  struct RulerMark {
    float left = 0.0f;
    float right = 0.0f;
    // A label it would cover moves just clear of it, on the side of its tick the label is on (a
    // range flag at the tick); otherwise that label is left out (the playhead's label, which
    // names its own time).
    bool step_aside = false;
  };

  // The ruler's ticks, grid and labels; a label that would reach under one of `marks` steps
  // aside or is left out, rather than drawn half hidden.
  void DrawRuler(ImDrawList* draw_list,
                 float top,
                 float height,
                 float grid_bottom,
                 double first,
                 double last,
                 std::span<const std::int32_t> candidates,
                 const std::function<std::string(std::int32_t)>& label,
                 std::span<const RulerMark> marks = {}) const;
  void DrawPlayhead(ImDrawList* draw_list,
                    double time,
                    float top,
                    float box_height,
                    float bottom,
                    const char* label) const;
  // Where DrawPlayhead puts the playhead's label at `time`; none when it draws no playhead there
  // (out of view).
  std::optional<RulerMark> PlayheadLabelMark(double time, const char* label) const;
  bool HitPlayheadLabel(float x, double playhead, const char* label) const;
  void DrawScrollbar(ImDrawList* draw_list, float right, float top, float bottom) const;
};

}  // namespace quorvel
