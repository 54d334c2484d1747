/*
 * Ties time to screen x through one linear map, x = (time - start) * scale + origin; the
 * navigation methods change start, scale or the row scroll, and the drawing methods read them
 * without changing them. Fitting, panning by wheel, clamping and following use the width SetExtent
 * stored, and the wheel and scrollbar use the heights SetRows stored, so both have to be current
 * before the rest is called. PlayheadLabelMark gives one box that DrawPlayhead fills and that a
 * caller can hand to DrawRuler as a mark, which keeps ruler labels out from under it.
 */
#include "ui/postprocess/TimelineView.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

// Between a ruler label and its tick, and between two labels.
constexpr float kRulerLabelGap_px = 3.0f;
// Between the playhead's label and the sides of its box.
constexpr float kPlayheadLabelPadding_px = 4.0f;

// Half the width of the playhead's box around `label`.
float PlayheadLabelHalfWidth(const char* label) {
  // Text 30 px wide gives 15 + 4 = 19 px. The drawn box and HitPlayheadLabel both use this, so the
  // clickable width follows the label.
  return ImGui::CalcTextSize(label).x / 2 + kPlayheadLabelPadding_px;
}

}  // namespace

void TimelineView::SetExtent(float origin_x, float area_width) {
  origin = origin_x;
  width = std::max(area_width, 1.0f);
}

float TimelineView::ToPixel(double time) const {
  return static_cast<float>((time - start) * scale) + origin;
}

// Inverse of ToPixel. It divides by scale, so code that writes scale directly must keep it above
// zero, as Fit and the zoom do.
double TimelineView::ToTime(float x) const {
  return static_cast<double>(x - origin) / scale + start;
}

double TimelineView::Fit(double first, double last) {
  // A 1024 px area showing 0 to 100 gets (1024 - 24) / 100 = 10 px per unit, and start becomes
  // -1.2. A range shorter than one unit counts as one. kMaxScale is not applied, so a short range
  // can fit above 60 px per unit, and the next zoom then clamps it back to 60.
  scale = std::max((static_cast<double>(width) - 2.0 * kFitMargin) / std::max(last - first, 1.0),
                   kMinScale);
  start = first - kFitMargin / scale;
  return scale;
}

void TimelineView::Pan(float dx) { start -= dx / scale; }

void TimelineView::SetRows(float content, float visible) {
  content_height = content;
  visible_height = std::max(visible, 0.0f);
  // The inner max keeps the upper bound from dropping below 0 when the rows fit; std::clamp
  // requires ordered bounds.
  scroll = std::clamp(scroll, 0.0f, std::max(content_height - visible_height, 0.0f));
}

void TimelineView::HandleWheel(const ImGuiIO& io, float anchor_x) {
  ApplyWheel(
      io.MouseWheel, io.MouseWheelH, io.KeyCtrl, io.KeyShift, anchor_x, ImGui::GetFrameHeight());
}

void TimelineView::ApplyWheel(
    float wheel, float wheel_h, bool ctrl, bool shift, float anchor_x, float frame_height) {
  if (wheel == 0.0f && wheel_h == 0.0f) return;
  // DrawScrollbar uses the same half pixel tolerance, so the wheel does not scroll rows that
  // overflow by a rounding error and show no scrollbar.
  if (!ctrl && !shift && content_height > visible_height + 0.5f) {
    scroll = std::clamp(scroll - wheel * kRowScrollFrames * frame_height,
                        0.0f,
                        std::max(content_height - visible_height, 0.0f));
    if (wheel_h != 0.0f) start += Span() * wheel_h * -kPanStep;
    return;
  }
  // Shift turns vertical notches into horizontal ones. With Ctrl held too, w is 0 and the zoom
  // factor is 1.
  const float h = shift ? wheel_h + wheel : wheel_h;
  const float w = shift ? 0.0f : wheel;
  if (h == 0.0f && w == 0.0f) return;
  if (ctrl) {
    const double old_scale = scale;
    scale = std::clamp(scale * std::pow(kZoomStep, w), kMinScale, kMaxScale);
    const double offset = static_cast<double>(anchor_x - origin);
    // Keeps the time under anchor_x in place: 240 px from the origin, going from scale 4 to 4.8
    // changes the offset from 60 to 50 units, so start moves by 10. Using the clamped scale means
    // start stays put at a zoom limit.
    start += offset / old_scale - offset / scale;
    return;
  }
  start += Span() * (w + h) * -kPanStep;
}

void TimelineView::ClampStart(double first, double last) {
  const double half = 0.5 * width / scale;
  // For a range 0 to 200 and a span of 100, start stays within -50 to 150. For 0 to 20, last -
  // half is -30, so first wins and start may reach 0; latest is thus never below the lower bound.
  const double latest = std::max(last - half, first);
  if (start > latest) {
    start = latest;
  } else {
    start = std::max(first - half, start);
  }
}

void TimelineView::Follow(double playhead, bool suppress) {
  const double previous = last_playhead;
  // Stored even when suppressed, so a move made meanwhile does not make the view jump later. A
  // playhead at rest never pulls back a view the user has panned away.
  last_playhead = playhead;
  if (suppress || playhead == previous) return;
  const double span = Span();
  const double margin = kFollowMargin * span;
  // With start 0 and span 100, a playhead at 96 passes the limit of 95 and start becomes 91,
  // leaving it 5 units from the left edge.
  if (playhead < start || playhead > start + span - margin) start = playhead - margin;
}

TimelineView::RulerSteps TimelineView::ChooseRulerSteps(std::span<const std::int32_t> candidates,
                                                        float font_size) const {
  RulerSteps steps;
  std::int32_t subdivision = 2;
  if (!candidates.empty()) {
    // The last candidate is the fallback when none is wide enough, so candidates must be
    // ascending, and positive because DrawRuler divides by the steps. At scale 4 and font size 16
    // a step needs 72 px, or 18 units: 1, 5, 10, 25 gives 25, with minor step 5.
    steps.major = candidates.back();
    for (const std::int32_t candidate : candidates) {
      if (candidate * scale >= 4.5 * font_size) {
        steps.major = candidate;
        break;
      }
    }
    if (steps.major % 5 == 0) {
      subdivision = 5;
    } else if (steps.major % 3 == 0) {
      subdivision = 3;
    }
  }
  steps.minor = std::max(steps.major / subdivision, 1);
  return steps;
}

void TimelineView::DrawRuler(ImDrawList* draw_list,
                             float top,
                             float height,
                             float grid_bottom,
                             double first,
                             double last,
                             std::span<const std::int32_t> candidates,
                             const std::function<std::string(std::int32_t)>& label,
                             std::span<const RulerMark> marks) const {
  draw_list->AddRectFilled(ImVec2(origin, top),
                           ImVec2(origin + width, top + height),
                           ImGui::GetColorU32(ImGuiCol_TitleBg));
  const RulerSteps steps = ChooseRulerSteps(candidates, ImGui::GetFontSize());
  const double m = steps.minor;
  draw_list->PushClipRect(ImVec2(origin, top), ImVec2(origin + width, grid_bottom), true);
  const double view_end = ToTime(origin + width);
  // Ticks are multiples of the minor step counted from zero, not from first. With step 5, first 3
  // and start 12, this is max(5, 10) = 10, at or just left of the view's edge.
  const double first_tick = std::max(std::ceil(first / m) * m, std::floor(start / m) * m);
  const double last_tick = std::min(std::ceil(view_end), std::floor(last));
  const ImU32 major_colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const ImU32 grid_colour = ImGui::GetColorU32(ImGuiCol_Text, 0.05f);
  const ImU32 minor_colour = ImGui::GetColorU32(ImGuiCol_Border);
  // The bounds keep every tick within the 32-bit range that label takes.
  if (first_tick <= last_tick && first_tick > -2.0e9 && last_tick < 2.0e9) {
    // Where the last label drawn ends: a label never runs into the one before it.
    float labels_end = origin;
    for (auto tick = static_cast<std::int64_t>(first_tick);
         tick <= static_cast<std::int64_t>(last_tick);
         tick += steps.minor) {
      const float x = ToPixel(static_cast<double>(tick));
      if (tick % steps.major == 0) {
        draw_list->AddLine(ImVec2(x, top + 0.45f * height), ImVec2(x, top + height), major_colour);
        // A label goes right of its tick; at the canvas's right edge, where it would be cut, it
        // goes left of it, and where neither side has room (a tick at the very edge) it is left
        // out rather than drawn in part. A mark it would reach under moves it aside, or leaves
        // it out.
        const std::string text = label(static_cast<std::int32_t>(tick));
        const float text_width = ImGui::CalcTextSize(text.c_str()).x;
        float text_x = x + kRulerLabelGap_px;
        if (text_x + text_width > origin + width) text_x = x - kRulerLabelGap_px - text_width;
        const auto under = [&](const RulerMark& mark) {
          return text_x < mark.right && mark.left < text_x + text_width;
        };
        for (const RulerMark& mark : marks) {
          if (!mark.step_aside || !under(mark)) continue;
          text_x = text_x >= x ? mark.right + kRulerLabelGap_px
                               : mark.left - kRulerLabelGap_px - text_width;
        }
        // Tested again over all marks, because stepping aside from one may have put the label
        // under another, or under one that does not ask it to move.
        const bool covered = std::any_of(marks.begin(), marks.end(), under);
        if (!covered && text_x >= labels_end && text_x + text_width <= origin + width) {
          draw_list->AddText(ImVec2(text_x, top + 1.0f), major_colour, text.c_str());
          labels_end = text_x + text_width + kRulerLabelGap_px;
        }
        draw_list->AddLine(ImVec2(x, top + height), ImVec2(x, grid_bottom), grid_colour);
      } else {
        draw_list->AddLine(ImVec2(x, top + 0.72f * height), ImVec2(x, top + height), minor_colour);
      }
    }
  }
  draw_list->PopClipRect();
}

void TimelineView::DrawPlayhead(ImDrawList* draw_list,
                                double time,
                                float top,
                                float box_height,
                                float bottom,
                                const char* label) const {
  const std::optional<RulerMark> box = PlayheadLabelMark(time, label);
  if (!box) return;
  const float x = ToPixel(time);
  draw_list->AddLine(ImVec2(x, top), ImVec2(x, bottom), kPlayheadColour, 1.5f);
  const ImVec2 text = ImGui::CalcTextSize(label);
  draw_list->AddRectFilled(ImVec2(box->left, top + 1.0f),
                           ImVec2(box->right, top + box_height - 1.0f),
                           kPlayheadColour,
                           3.0f);
  draw_list->AddText(
      ImVec2(x - text.x / 2, top + (box_height - text.y) / 2), IM_COL32_WHITE, label);
}

std::optional<TimelineView::RulerMark> TimelineView::PlayheadLabelMark(double time,
                                                                       const char* label) const {
  const float x = ToPixel(time);
  if (x < origin || x > origin + width) return std::nullopt;
  const float half = PlayheadLabelHalfWidth(label);
  return RulerMark{x - half, x + half};
}

bool TimelineView::HitPlayheadLabel(float x, double playhead, const char* label) const {
  return std::fabs(x - ToPixel(playhead)) <= std::max(5.0f, PlayheadLabelHalfWidth(label));
}

void TimelineView::DrawScrollbar(ImDrawList* draw_list,
                                 float right,
                                 float top,
                                 float bottom) const {
  const float track = bottom - top;
  if (track <= 0.0f || content_height <= visible_height + 0.5f) return;
  const float thickness = std::max(0.3f * ImGui::GetFontSize(), 3.0f);
  // A 200 px track showing 200 of 800 px gets a 50 px grab, but never one shorter than three
  // thicknesses.
  const float grab = std::max(track * visible_height / content_height, 3.0f * thickness);
  const float fraction =
      content_height > visible_height ? scroll / (content_height - visible_height) : 0.0f;
  // Scaling by the free track, not the whole one, makes the grab end at the bottom at full scroll,
  // even at its minimum length.
  const float grab_top = top + (track - grab) * fraction;
  draw_list->AddRectFilled(ImVec2(right - thickness - 2.0f, grab_top),
                           ImVec2(right - 2.0f, grab_top + grab),
                           ImGui::GetColorU32(ImGuiCol_ScrollbarGrab),
                           thickness / 2);
}

}  // namespace quorvel
