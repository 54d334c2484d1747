// The Sequencer's timeline canvas: the ruler with the playhead and the play range, the
// used-range row, and per actor a header row and one row per hand track with its hand-shape
// sections; at the left the label column with the row names and the track toggles. It turns
// the mouse into seeks, play-range changes and edit commands.
#include "app/toolkit/Icons.h"
#include "app/toolkit/PanelText.h"
#include "app/toolkit/Translation.h"
#include "app/toolkit/Widgets.h"
#include "offline/PostProcessController.h"
#include "ui/postprocess/SequencerWindow.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Frame distances offered to DrawRuler for its marks, in ascending order.
constexpr std::array<std::int32_t, 13> kRulerSteps = {
    1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
// Measured in screen pixels, so the reach in frames shrinks as the view is zoomed in.
constexpr float kSnapPx = 8.0f;

// One row of the track area: an actor's header (track index -1) or one of its tracks.
struct CanvasRow {
  std::size_t actor = 0;
  // The position in the document's track list, not the track's id; menus and commands use the id
  // instead.
  int track = -1;
  // Screen position of the row's top edge, with the vertical scroll already taken off.
  float y = 0.0f;
  float height = 0.0f;
};

// What the mouse is over.
struct CanvasHit {
  // Uses the kDrag values, so that a click can copy the zone straight into drag_.
  std::int32_t zone = kDragNone;
  // Set together with `section`; the play-range and used-range zones leave both null. They point
  // into the rows and documents of the frame being drawn, so a click stores the actor index, the
  // section id and a copy of the section instead.
  const CanvasRow* row = nullptr;
  const EditSection* section = nullptr;
};

// Finds the hue by a linear search over the known shape names. A name that is not in the table
// gets 0, the same red as "fist".
float ShapeHue(const std::string& shape) {
  struct Hue {
    const char* shape;
    float hue;
  };
  static constexpr Hue kHues[] = {{"relaxed", 0.33f},
                                  {"fist", 0.0f},
                                  {"open", 0.14f},
                                  {"grip", 0.6f},
                                  {"pistol_support", 0.5f},
                                  {"handguard", 0.08f},
                                  {"point", 0.78f}};
  for (const Hue& hue : kHues) {
    if (shape == hue.shape) return hue.hue;
  }
  return 0.0f;
}

// The blend lengths a section really shows (as SectionWeight ramps them), each at most its
// length.
std::pair<std::int32_t, std::int32_t> EffectiveBlends(const EditSection& section,
                                                      const EditSection* previous,
                                                      const EditSection* next) {
  std::int32_t blend_in = section.ease_in;
  // An overlap with the previous section replaces a shorter ease-in. With the previous section
  // ending at 20 and this one running from 10 to 40 with an ease-in of 4, the overlap is 20 - 10 =
  // 10 and the blend-in becomes 10.
  if (previous != nullptr && previous->end > section.start) {
    const std::int32_t overlap = std::min(section.end, previous->end) - section.start;
    if (overlap >= blend_in) blend_in = overlap;
  }
  std::int32_t blend_out = section.ease_out;
  // Where the next section overlaps this one, the transition is shown as the next one's blend-in,
  // so this one shows no blend-out.
  if (next != nullptr && next->start < section.end) blend_out = 0;
  const std::int32_t length = section.end - section.start;
  return {std::min(blend_in, length), std::min(blend_out, length)};
}

// `value` (timeline frames) snapped to the nearest candidate under 8 px; the earlier candidate
// on a tie.
std::int64_t SnapTo(std::int64_t value, const std::vector<std::int64_t>& candidates, double scale) {
  // Starting at the limit itself makes a candidate exactly 8 px away fail. At 4 px per frame a
  // candidate one frame off (4 px) snaps and one two frames off (8 px) does not; at 0.5 px per
  // frame the reach is 15 frames.
  double best = kSnapPx;
  std::int64_t result = value;
  for (const std::int64_t candidate : candidates) {
    const double distance = std::fabs(static_cast<double>(value - candidate)) * scale;
    if (distance < best) {
      best = distance;
      result = candidate;
    }
  }
  return result;
}

// Text at a screen position in a colour, as an ImGui text item (so that it is logged).
void TextAt(ImVec2 position, ImU32 colour, const char* text) {
  ImGui::SetCursorScreenPos(position);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace

// Takes and returns a frame counted from the actor's own start, but compares in timeline frames,
// where the playhead and the take's ends lie. With an offset of 30, frame 12 is compared as 42; if
// the playhead at 43 is the nearest candidate in reach, the result is 43 - 30 = 13.
std::int64_t SequencerWindow::SnapFrame(std::int64_t frame,
                                        std::int64_t frame_count,
                                        std::int64_t playhead) const {
  std::int64_t offset = 0;
  std::vector<std::int64_t> candidates = {0, frame_count, playhead};
  if (has_selection_ && selected_actor_ < actors_.size()) {
    const SequencerActor& actor = actors_[selected_actor_];
    offset = actor.offset;
    const EditTrack* track = actor.history.Document().FindSection(drag_section_.id).first;
    if (track != nullptr) {
      for (const EditSection& other : track->sections) {
        // The dragged section's own edges are left out, since it would otherwise snap to where it
        // already is.
        if (other.id == drag_section_.id) continue;
        candidates.push_back(other.start + offset);
        candidates.push_back(other.end + offset);
      }
    }
  }
  return SnapTo(frame + offset, candidates, view_.scale) - offset;
}

// Works out the section from the copy and the mouse time stored when the button went down, not
// from the last frame's result, so rounding and snapping do not add up over a long drag. Each
// switch case moves its own values; the blends are then fitted to the new length and the whole
// section is handed to EditSelectedSection.
void SequencerWindow::DragSection(float mouse_x) {
  if (Selected().second == nullptr) return;
  // The section is limited by its own actor's frame count c, while n and p are timeline values
  // used just for snapping.
  const std::int64_t c = FrameCountOf(selected_actor_);
  const std::int64_t n = static_cast<std::int64_t>(state_.frame_count);
  const std::int64_t p = static_cast<std::int64_t>(state_.frame);
  const auto snap = [&](std::int64_t frame) { return SnapFrame(frame, n, p); };
  const std::int64_t s0 = drag_section_.start;
  const std::int64_t e0 = drag_section_.end;
  const std::int64_t i0 = drag_section_.ease_in;
  const std::int64_t o0 = drag_section_.ease_out;
  const std::int64_t length = e0 - s0;
  // The distance since the press in whole frames, rounded to the nearest: 2.6 frames of mouse
  // travel count as 3.
  const auto d = static_cast<std::int64_t>(std::llround(view_.ToTime(mouse_x) - drag_start_time_));
  std::int64_t start = s0;
  std::int64_t end = e0;
  std::int64_t ease_in = i0;
  std::int64_t ease_out = o0;
  const char* name = "Move section";
  switch (drag_) {
    case kDragMove: {
      // The lower limit is applied last, so 0 wins if the section is longer than the actor's
      // frames.
      const std::int64_t s = std::max<std::int64_t>(std::min(s0 + d, c - length), 0);
      // Either edge may snap while the length stays fixed. The smaller shift wins, the start's on
      // a tie, and a shift of 0 counts as no snap: with ds = 3 and de = -2 the section shifts by
      // -2, with ds = 0 and de = 2 by 2.
      const std::int64_t ds = snap(s) - s;
      const std::int64_t de = snap(s + length) - (s + length);
      std::int64_t shift = ds;
      if (ds == 0 || (de != 0 && std::llabs(de) < std::llabs(ds))) shift = de;
      // The snap can push the section past the limits again, so they are applied a second time.
      // With c = 100 and a length of 20, a start snapped from 78 to 82 comes back to 80.
      start = std::max<std::int64_t>(std::min(s + shift, c - length), 0);
      end = start + length;
      break;
    }
    case kDragTrimStart: {
      const std::int64_t t = snap(s0 + d);
      // Keeps at least one frame: a start dragged to or past the end at 40 stops at 39.
      start = t < e0 ? std::max<std::int64_t>(t, 0) : e0 - 1;
      name = "Trim section";
      break;
    }
    case kDragTrimEnd: {
      const std::int64_t t = snap(e0 + d);
      // The actor's end is tested first, then the one-frame minimum. For a section starting at 10,
      // a mouse position snapped to 8 gives an end of 11.
      end = t > c ? c : (t > s0 ? t : s0 + 1);
      name = "Trim section";
      break;
    }
    case kDragBlendIn: {
      const std::int64_t v = i0 + d;
      // The blend-in may grow until it meets the blend-out. With a length of 30 and a blend-out of
      // 10, asking for 25 gives 20.
      ease_in = v > length - o0 ? length - o0 : std::max<std::int64_t>(v, 0);
      name = "Change blend";
      break;
    }
    case kDragBlendOut: {
      // The handle sits at the end minus the blend-out, so a drag to the right shortens the blend:
      // 10 with d = 4 becomes 6.
      const std::int64_t v = o0 - d;
      ease_out = v > length - i0 ? length - i0 : std::max<std::int64_t>(v, 0);
      name = "Change blend";
      break;
    }
    default:
      return;
  }
  const std::int64_t l = end - start;
  // Trimming can leave less room than the two blends need. The blend-in keeps what fits and the
  // blend-out gets the rest: blends of 8 and 10 in a section trimmed to 12 frames become 8 and 4.
  ease_in = std::min(l, ease_in);
  ease_out = std::min(l - ease_in, ease_out);
  // Starts from the stored copy, so the id, the shape and whatever else the drag does not change
  // carry over.
  EditSection value = drag_section_;
  value.start = static_cast<std::int32_t>(start);
  value.end = static_cast<std::int32_t>(end);
  value.ease_in = static_cast<std::int32_t>(ease_in);
  value.ease_out = static_cast<std::int32_t>(ease_out);
  EditSelectedSection(value, name);
}

// Samples SectionWeight from `from` to `to`, both counted from the actor's start, and draws the
// weights as a curve: weight 1 lies at `top`, weight 0 at `bottom`. The area above the curve is
// darkened, so a section looks darkest where it has the least weight.
void SequencerWindow::DrawEaseRamp(ImDrawList* draw_list,
                                   const EditSection& section,
                                   const EditSection* previous,
                                   const EditSection* next,
                                   std::int32_t offset,
                                   std::int32_t from,
                                   std::int32_t to,
                                   float top,
                                   float bottom,
                                   float alpha) const {
  // A point per frame, but at most one per pixel column where frames are narrower than a
  // pixel (the same curve, and a draw list that stays under ImGui's 16-bit index range), and
  // none far outside the view.
  const std::int32_t step =
      view_.scale < 1.0 ? static_cast<std::int32_t>(std::ceil(1.0 / view_.scale)) : 1;
  // The visible range in the actor's own frames, widened by two steps on each side so that the
  // curve runs out of view instead of stopping at its edge.
  const double view_first = view_.start - offset - 2.0 * step;
  const double view_last = view_.start + view_.Span() - offset + 2.0 * step;
  std::int32_t first = from;
  if (first < view_first) first = static_cast<std::int32_t>(std::floor(view_first));
  std::int32_t last = to;
  if (last > view_last) last = static_cast<std::int32_t>(std::ceil(view_last));
  if (first > last) return;
  // Reused from call to call, which saves an allocation for each ramp; it has to be cleared first.
  static thread_local std::vector<ImVec2> points;
  points.clear();
  for (std::int32_t k = first;; k += step) {
    // The last frame is sampled even when the step would jump over it, so the ramp ends where it
    // should: from 9 to 20 in steps of 4 gives 9, 13, 17 and 20.
    if (k > last) k = last;
    const double weight = SectionWeight(section, previous, next, k);
    // A frame covers the span from k to k + 1, so its weight is placed in the middle of that span.
    points.emplace_back(view_.ToPixel(offset + k + 0.5),
                        bottom - (bottom - top) * static_cast<float>(weight));
    if (k == last) break;
  }
  // The shading is a strip of quads a pixel or so wide that meet edge to edge: drawn without
  // anti-aliased fringes, which would double its vertices and show as seams.
  const ImU32 shade = IM_COL32(0, 0, 0, 90);
  const ImDrawListFlags flags = draw_list->Flags;
  draw_list->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  for (std::size_t i = 1; i < points.size(); ++i) {
    draw_list->AddQuadFilled(
        ImVec2(points[i - 1].x, top), ImVec2(points[i].x, top), points[i], points[i - 1], shade);
  }
  // The draw list belongs to the window and later shapes use it too, so its flags must be put
  // back.
  draw_list->Flags = flags;
  draw_list->AddPolyline(points.data(),
                         static_cast<int>(points.size()),
                         IM_COL32(255, 255, 255, static_cast<int>(200 * alpha)),
                         ImDrawFlags_None,
                         1.5f);
}

// Darkens and hatches the two stretches before and after the used range. Both edges are clamped to
// the view, so a stretch that is out of sight shrinks to nothing and `region` skips it.
void SequencerWindow::DimOutsideUsedRange(ImDrawList* draw_list,
                                          float top,
                                          float bottom,
                                          std::int64_t n) const {
  const auto [used_first, used_end] = UsedFrames(n);
  const float left = view_.origin;
  const float right = view_.origin + view_.width;
  const float a = std::clamp(view_.ToPixel(static_cast<double>(used_first)), left, right);
  const float b = std::clamp(view_.ToPixel(static_cast<double>(used_end)), left, right);
  const ImU32 dark = IM_COL32(0, 0, 0, 120);
  const ImU32 hatch = ImGui::GetColorU32(ImGuiCol_Text, 0.06f);
  const auto region = [&](float x1, float x2) {
    if (x2 <= x1) return;
    draw_list->AddRectFilled(ImVec2(x1, top), ImVec2(x2, bottom), dark);
    // The hatch lines reach past the rectangle on both sides; the clip cuts them to it.
    draw_list->PushClipRect(ImVec2(x1, top), ImVec2(x2, bottom), true);
    const float height = bottom - top;
    // The first line starts one height further left, because a line leans to the right by the
    // height of the region. Rounding down to a multiple of 10 px fixes the pattern to the screen,
    // so it does not slide as the edge moves: an edge at 205 and a height of 40 give 165, so 160.
    const float begin = std::floor((x1 - height) / 10.0f) * 10.0f;
    for (float x = begin; x < x2; x += 10.0f) {
      draw_list->AddLine(ImVec2(x, bottom), ImVec2(x + height, top), hatch);
    }
    draw_list->PopClipRect();
  };
  region(left, a);
  region(b, right);
}

// Lays out, draws and handles the whole canvas once per frame. The rows are laid out first, then
// the backgrounds and the ruler are drawn. Next the mouse is matched to a zone, a click may start
// a drag and the running drag is applied. The sections and ranges come after that, so they are
// drawn from the documents as the drag left them. The label column, hints and menus close the
// frame.
void SequencerWindow::RenderTimeline(const PostProcessState& state) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiIO& io = ImGui::GetIO();
  const auto n = static_cast<std::int64_t>(state.frame_count);
  const auto p = static_cast<std::int64_t>(state.frame);
  const float f = ImGui::GetFontSize();
  const float h = ImGui::GetFrameHeight();
  const float track_height = std::round(1.4f * h);
  const float label_width = 11.0f * f;
  const ImVec2 corner = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const float x0 = corner.x;
  const float y0 = corner.y;
  const float width = room.x;
  // InvisibleButton below asserts on a size of zero, so at least one pixel is kept.
  const float height = std::max(room.y, 1.0f);

  view_.SetExtent(x0 + label_width, width - label_width);
  // O, R and B are the timeline's left, right and bottom edges on screen. The label column lies
  // between x0 and O.
  const float O = view_.origin;
  const float R = x0 + width;
  const float B = y0 + height;
  // Runs after SetExtent, so that the take is fitted to the current width. The flag is cleared,
  // which leaves later zooming alone.
  if (fit_pending_) {
    view_.Fit(0.0, static_cast<double>(n));
    fit_pending_ = false;
  }
  view_.Follow(static_cast<double>(p), drag_ != kDragNone);
  const bool has_actors = !actors_.empty();
  // U is the top of the used-range row and T the top of the scrolling track area. Without actors
  // there is no used-range row, and the two are equal.
  const float U = y0 + h;
  const float T = has_actors ? U + h : y0 + h;

  // This sum must follow the same fold and height rules as the row loop below, or the scroll range
  // would not match the rows.
  float content = 0.0f;
  for (const SequencerActor& actor : actors_) {
    content += h;
    if (!actor.folded) {
      content += static_cast<float>(actor.history.Document().tracks.size()) * track_height;
    }
  }
  view_.SetRows(content, B - T);
  // Holds the rows out of view as well; the drawing loops skip those. The list must not grow after
  // the loop below, because the hit test keeps pointers into it.
  std::vector<CanvasRow> rows;
  float y = T - view_.scroll;
  for (std::size_t a = 0; a < actors_.size(); ++a) {
    rows.push_back({a, -1, y, h});
    y += h;
    // A folded actor adds just its header, so its tracks can be neither drawn nor hit.
    if (actors_[a].folded) continue;
    const auto& tracks = actors_[a].history.Document().tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      rows.push_back({a, static_cast<int>(t), y, track_height});
      y += track_height;
    }
  }
  // Looks the track up in the current document at each call, with range checks, because a drag
  // handled between the layout and the drawing edits the documents. Gives null for a header row.
  const auto row_track = [this](const CanvasRow& row) -> const EditTrack* {
    if (row.track < 0 || row.actor >= actors_.size()) return nullptr;
    const auto& tracks = actors_[row.actor].history.Document().tracks;
    return static_cast<std::size_t>(row.track) < tracks.size() ? &tracks[row.track] : nullptr;
  };

  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  // 1-3: backgrounds and row lines.
  draw_list->AddRectFilled(ImVec2(x0, y0), ImVec2(R, B), ImGui::GetColorU32(ImGuiCol_WindowBg));
  draw_list->PushClipRect(ImVec2(x0, T), ImVec2(R, B), true);
  for (const CanvasRow& row : rows) {
    if (row.y + row.height < T || row.y > B) continue;
    draw_list->AddRectFilled(ImVec2(O, row.y),
                             ImVec2(R, row.y + row.height),
                             ImGui::GetColorU32(ImGuiCol_FrameBg, row.track < 0 ? 0.6f : 1.0f));
    draw_list->AddLine(
        ImVec2(x0, row.y + row.height - 1), ImVec2(R, row.y + row.height - 1), border);
  }
  draw_list->PopClipRect();
  if (has_actors) {
    draw_list->AddRectFilled(
        ImVec2(O, U), ImVec2(R, U + h), ImGui::GetColorU32(ImGuiCol_FrameBg, 0.6f));
    draw_list->AddLine(ImVec2(x0, U + h - 1), ImVec2(R, U + h - 1), border);
  }
  // 4: outside the take.
  {
    const ImU32 outside = IM_COL32(0, 0, 0, 60);
    const float left = view_.ToPixel(0.0);
    const float right = view_.ToPixel(static_cast<double>(n));
    // The view can begin before frame 0 or reach past the end of the take. The min and max keep
    // the shading inside the timeline when the take is scrolled out of it completely.
    if (left > O)
      draw_list->AddRectFilled(ImVec2(O, y0 + h), ImVec2(std::min(left, R), B), outside);
    if (right < R)
      draw_list->AddRectFilled(ImVec2(std::max(right, O), y0 + h), ImVec2(R, B), outside);
  }
  // 5-6: the label column's edge and the ruler.
  draw_list->AddLine(ImVec2(O, y0), ImVec2(O, B), border);
  draw_list->AddRectFilled(ImVec2(x0, y0), ImVec2(R, y0 + h), ImGui::GetColorU32(ImGuiCol_TitleBg));
  // The playhead's label is drawn over the ruler afterwards: the ruler's labels give way to it.
  const std::string playhead_label = std::to_string(p);
  std::vector<TimelineView::RulerMark> marks;
  if (const auto mark = view_.PlayheadLabelMark(static_cast<double>(p), playhead_label.c_str())) {
    marks.push_back(*mark);
  }
  view_.DrawRuler(
      draw_list,
      y0,
      h,
      B,
      0.0,
      static_cast<double>(n),
      kRulerSteps,
      [](std::int32_t frame) { return std::to_string(frame); },
      marks);
  // 7: the corner text.
  TextAt(ImVec2(x0 + style.FramePadding.x, y0 + style.FramePadding.y),
         ImGui::GetColorU32(ImGuiCol_TextDisabled),
         Translate(has_actors ? "Edits" : "No edits for an FBX file"));

  // Input.
  const auto [used_first, used_end] = UsedFrames(n);
  ImGui::SetCursorScreenPos(ImVec2(O, y0));
  // One button covers the whole timeline and claims all three mouse buttons, so a press there does
  // not move the window. It starts at O, which leaves the label column's clicks to its own
  // buttons.
  ImGui::InvisibleButton("##canvas",
                         ImVec2(view_.width, height),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  const bool tooltip_due = ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal);
  const float mx = io.MousePos.x;
  const float my = io.MousePos.y;
  CanvasHit hit;
  const CanvasRow* hit_row = nullptr;
  const bool in_ruler = my >= y0 && my < y0 + h;
  const bool in_used_row = has_actors && my >= U && my < U + h;
  if (hovered) {
    // Rows scrolled upwards lie partly under the ruler and the used-range row; the mouse must not
    // reach them there.
    if (my >= T) {
      for (const CanvasRow& row : rows) {
        if (row.track >= 0 && my >= row.y && my < row.y + row.height) {
          hit_row = &row;
          break;
        }
      }
    }
    if (const EditTrack* track = hit_row != nullptr ? row_track(*hit_row) : nullptr) {
      const std::int32_t offset = actors_[hit_row->actor].offset;
      const auto& sections = track->sections;
      // Goes backwards because the drawing loop goes forwards: where two sections overlap, the
      // later one is on top and should be hit first.
      for (std::size_t k = sections.size(); k-- > 0;) {
        const EditSection& section = sections[k];
        const float xs = view_.ToPixel(offset + section.start);
        const float xe = view_.ToPixel(offset + section.end);
        // The 5 px beyond each edge let a trim begin from just outside the section.
        if (mx < xs - 5.0f || mx > xe + 5.0f) continue;
        const EditSection* previous = k > 0 ? &sections[k - 1] : nullptr;
        const EditSection* next = k + 1 < sections.size() ? &sections[k + 1] : nullptr;
        const auto [bi, bo] = EffectiveBlends(section, previous, next);
        std::int32_t zone = kDragNone;
        // In the top 40% of the row the blend handles are tested before the edges. A section with
        // no blend-in has its handle right on its start, so grabbing high changes the blend and
        // grabbing lower trims.
        if (my < hit_row->y + 0.4f * hit_row->height) {
          if (std::fabs(mx - view_.ToPixel(offset + section.start + bi)) <= 7.0f) {
            zone = kDragBlendIn;
          } else if (std::fabs(mx - view_.ToPixel(offset + section.end - bo)) <= 7.0f) {
            zone = kDragBlendOut;
          }
        }
        if (zone == kDragNone) {
          if (std::fabs(mx - xs) <= 5.0f) {
            zone = kDragTrimStart;
          } else if (std::fabs(mx - xe) <= 5.0f) {
            zone = kDragTrimEnd;
          } else if (xs <= mx && mx < xe) {
            zone = kDragMove;
          }
        }
        if (zone != kDragNone) {
          hit = {zone, hit_row, &section};
          break;
        }
      }
    }
    if (in_used_row) {
      // The start is tested first, so it wins when the two brackets are closer together than their
      // grab widths.
      if (std::fabs(mx - view_.ToPixel(static_cast<double>(used_first))) <= 7.0f) {
        hit.zone = kDragUsedStart;
      } else if (std::fabs(mx - view_.ToPixel(static_cast<double>(used_end))) <= 7.0f) {
        hit.zone = kDragUsedEnd;
      }
    }
    // The playhead's label takes priority over the play range's edges, so that a press on it
    // scrubs even when an edge lies beneath.
    if (in_ruler && play_range_.set &&
        !view_.HitPlayheadLabel(mx, static_cast<double>(p), playhead_label.c_str())) {
      if (std::fabs(mx - view_.ToPixel(static_cast<double>(play_range_.first))) <= 6.0f) {
        hit.zone = kDragPlayStart;
      } else if (std::fabs(mx - view_.ToPixel(static_cast<double>(play_range_.end))) <= 6.0f) {
        hit.zone = kDragPlayEnd;
      }
    }
  }
  const EditTrack* hit_track = hit_row != nullptr ? row_track(*hit_row) : nullptr;
  const bool below_ruler = my >= y0 + h && !in_used_row;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    // The branches run from the narrowest target to the widest. The play range is a plain member
    // of the window, so dragging it needs no gesture; changes to the used range and to sections
    // are enclosed by BeginGesture and EndGesture.
    if (in_ruler && (hit.zone == kDragPlayStart || hit.zone == kDragPlayEnd)) {
      drag_ = hit.zone;
    } else if (in_used_row && (hit.zone == kDragUsedStart || hit.zone == kDragUsedEnd)) {
      drag_ = hit.zone;
      BeginGesture();
    } else if (in_used_row || in_ruler) {
      drag_ = kDragScrub;
      // Playback is paused for the scrub, and the drag's end starts it again if it was running
      // here.
      resume_after_scrub_ = state.playing;
      if (state.playing) controller_->Post(PostProcessPauseCommand{});
    } else if (hit.section != nullptr) {
      has_selection_ = true;
      selected_actor_ = hit.row->actor;
      selected_section_ = hit.section->id;
      // A section on a locked track can still be selected, but no drag starts. On an unlocked one
      // the copy and the mouse time stored here are what DragSection works from.
      if (!hit_track->locked) {
        drag_ = hit.zone;
        drag_section_ = *hit.section;
        drag_start_time_ = view_.ToTime(mx);
        BeginGesture();
      }
    } else {
      has_selection_ = false;
    }
  }
  // ImGui reports the second press of a double click as a click too, so the branch above has
  // already cleared the selection.
  if (hovered && below_ruler && hit_track != nullptr && hit.section == nullptr &&
      ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    AddSection(hit_row->actor,
               hit_track->id,
               static_cast<std::int64_t>(std::floor(view_.ToTime(mx))),
               default_shape_);
  }
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) drag_ = kDragPan;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
    if (in_ruler || in_used_row) {
      // The ruler's menu frame is a boundary from 0 to n, with n one past the last frame, so it is
      // rounded rather than cut down.
      menu_frame_ =
          static_cast<std::int32_t>(std::clamp<std::int64_t>(std::llround(view_.ToTime(mx)), 0, n));
      ImGui::OpenPopup("##ruler_menu");
    } else if (hit_track != nullptr) {
      // Selects the section as a left click would, but starts no drag, so this works on locked
      // tracks too.
      if (hit.section != nullptr) {
        has_selection_ = true;
        selected_actor_ = hit.row->actor;
        selected_section_ = hit.section->id;
        ImGui::OpenPopup("##section_menu");
      } else {
        menu_actor_ = hit_row->actor;
        menu_track_ = hit_track->id;
        menu_frame_ = static_cast<std::int32_t>(std::floor(view_.ToTime(mx)));
        ImGui::OpenPopup("##track_menu");
      }
    }
  }

  // Drags, also while the mouse is outside the canvas.
  const auto range_time = [&] {
    const auto t = static_cast<std::int64_t>(std::llround(view_.ToTime(mx)));
    return std::clamp<std::int64_t>(SnapTo(t, {0, n, p}, view_.scale), 0, n);
  };
  // Runs in the same frame as the click that set drag_, so a plain click on the ruler already
  // seeks.
  switch (drag_) {
    case kDragScrub:
      if (n > 0) Seek(static_cast<std::int64_t>(std::floor(view_.ToTime(mx))), n);
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        drag_ = kDragNone;
        if (resume_after_scrub_) controller_->Post(PostProcessPlayCommand{});
      }
      break;
    case kDragPan:
      view_.Pan(io.MouseDelta.x);
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle)) drag_ = kDragNone;
      break;
    case kDragPlayStart:
    case kDragPlayEnd:
      if (play_range_.set) {
        const std::int64_t t = range_time();
        if (drag_ == kDragPlayStart) {
          // Each edge stops one frame short of the other, so the range holds at least one frame:
          // with an end of 40, a start dragged to 50 stays at 39.
          play_range_.first = std::min(play_range_.end - 1, t);
        } else {
          play_range_.end = std::max(play_range_.first + 1, t);
        }
      }
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) drag_ = kDragNone;
      break;
    case kDragUsedStart:
    case kDragUsedEnd: {
      const std::int64_t t = range_time();
      // Read again on each frame of the drag, because the last SetUsedRange changed the range. The
      // edge that is not dragged is passed back as it is, and the min or max keeps one frame
      // between the two.
      const auto [a, b] = UsedFrames(n);
      if (drag_ == kDragUsedStart) {
        SetUsedRange(std::min(b - 1, t), b, true, n);
      } else {
        SetUsedRange(a, std::max(a + 1, t), true, n);
      }
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        drag_ = kDragNone;
        EndGesture();
      }
      break;
    }
    case kDragMove:
    case kDragTrimStart:
    case kDragTrimEnd:
    case kDragBlendIn:
    case kDragBlendOut:
      // The position at the release is still applied before the gesture ends.
      DragSection(mx);
      if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        drag_ = kDragNone;
        EndGesture();
      }
      break;
    default:
      break;
  }

  // Wheel and view limits.
  const bool over_labels = mx >= x0 && mx < O && my >= T && my < B;
  if (ImGui::IsWindowHovered() && (hovered || over_labels)) {
    // Over the label column the mouse is left of the timeline, so its left edge O is passed
    // instead.
    view_.HandleWheel(io, hovered ? mx : O);
  }
  // Comes after panning and the wheel, so that the sections below are drawn with a start within
  // the limits.
  view_.ClampStart(0.0, static_cast<double>(n));

  // Mouse cursor.
  if (hovered || drag_ != kDragNone) {
    // A running drag decides the cursor, not what lies under the mouse, so the cursor stays the
    // same when the mouse leaves the grabbed edge.
    const std::int32_t zone = drag_ != kDragNone ? drag_ : hit.zone;
    // Depends on the numeric order of the kDrag values: whatever lies between these two gets the
    // resize cursor, so mind where a new value is inserted.
    if (zone >= kDragTrimStart && zone <= kDragUsedEnd) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    } else if (zone == kDragMove &&
               (drag_ == kDragMove || (hit_track != nullptr && !hit_track->locked))) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
  }

  // Sections.
  bool any_section = false;
  bool any_track = false;
  draw_list->PushClipRect(ImVec2(O, T), ImVec2(R, B), true);
  for (const CanvasRow& row : rows) {
    const EditTrack* track = row_track(row);
    if (track == nullptr) continue;
    // Both flags are set before the rows out of view are skipped, so that the hints at the end
    // also count sections scrolled out of sight.
    any_track = true;
    any_section = any_section || !track->sections.empty();
    if (row.y + row.height < T || row.y > B) continue;
    const float alpha = track->enabled ? 1.0f : 0.35f;
    const std::int32_t offset = actors_[row.actor].offset;
    const float top = row.y + 3.0f;
    const float bottom = row.y + row.height - 3.0f;
    const auto& sections = track->sections;
    for (std::size_t k = 0; k < sections.size(); ++k) {
      const EditSection& section = sections[k];
      const float xs = view_.ToPixel(offset + section.start);
      const float xe = view_.ToPixel(offset + section.end);
      if (xe < O || xs > R) continue;
      const EditSection* previous = k > 0 ? &sections[k - 1] : nullptr;
      const EditSection* next = k + 1 < sections.size() ? &sections[k + 1] : nullptr;
      draw_list->AddRectFilled(
          ImVec2(xs, top),
          ImVec2(xe, bottom),
          ImColor::HSV(ShapeHue(SectionShape(section)), 0.45f, 0.62f, 0.9f * alpha),
          3.0f);
      const auto [bi, bo] = EffectiveBlends(section, previous, next);
      // The ramp is sampled from one frame before the section. Points sit in the middle of frames,
      // so a curve begun at the first frame would start half a frame inside the edge.
      if (bi > 0) {
        DrawEaseRamp(draw_list,
                     section,
                     previous,
                     next,
                     offset,
                     section.start - 1,
                     section.start + bi,
                     top,
                     bottom,
                     alpha);
      }
      if (bo > 0) {
        DrawEaseRamp(draw_list,
                     section,
                     previous,
                     next,
                     offset,
                     section.end - bo - 1,
                     section.end,
                     top,
                     bottom,
                     alpha);
      }
      const float handle_in = view_.ToPixel(offset + section.start + bi);
      // No handles are drawn on a locked track, where no drag can start.
      if (!track->locked) {
        const ImU32 handle = IM_COL32(255, 255, 255, static_cast<int>(220 * alpha));
        for (const float x : {handle_in, view_.ToPixel(offset + section.end - bo)}) {
          draw_list->AddTriangleFilled(
              ImVec2(x - 4.0f, top), ImVec2(x + 4.0f, top), ImVec2(x, top + 6.0f), handle);
        }
      }
      // The actor is compared as well as the id, because each actor has a document of its own.
      const bool selected =
          has_selection_ && selected_section_ == section.id && selected_actor_ == row.actor;
      draw_list->AddRect(ImVec2(xs, top),
                         ImVec2(xe, bottom),
                         selected ? IM_COL32_WHITE : IM_COL32(0, 0, 0, 120),
                         3.0f,
                         0,
                         selected ? 2.0f : 1.0f);
      float label_x = handle_in + 6.0f;
      // The name goes to the right of the blend-in handle if enough room is left there, otherwise
      // to the section's start. With a font size of 16, a label at 106 in a section ending at 150
      // has 44 px, under the 48 needed, so it moves to the start.
      if (xe - label_x <= 3.0f * f) label_x = xs + 6.0f;
      // Keeps the name in sight while the section's start is scrolled off to the left.
      label_x = std::max(label_x, O + 6.0f);
      if (xe - label_x > 2.0f * f) {
        const std::string name = ShapeDisplayName(SectionShape(section));
        draw_list->PushClipRect(ImVec2(label_x, top), ImVec2(xe - 4.0f, bottom), true);
        draw_list->AddText(ImVec2(label_x, (top + bottom - f) / 2),
                           IM_COL32(255, 255, 255, static_cast<int>(240 * alpha)),
                           name.c_str());
        draw_list->PopClipRect();
      }
    }
  }
  draw_list->PopClipRect();

  // The used-range row.
  if (has_actors) {
    draw_list->PushClipRect(ImVec2(O, U), ImVec2(R, B), true);
    // Whether a range is set is read from the first actor's document. If none is set, the bar is
    // drawn fainter and nothing is dimmed.
    const bool has_range = actors_[0].history.Document().used_range.has_value();
    const float a = view_.ToPixel(static_cast<double>(used_first));
    const float b = view_.ToPixel(static_cast<double>(used_end));
    draw_list->AddRectFilled(ImVec2(a, U + 4.0f),
                             ImVec2(b, U + h - 4.0f),
                             IM_COL32(235, 170, 60, has_range ? 160 : 64),
                             2.0f);
    const ImU32 bracket = IM_COL32(235, 170, 60, 255);
    // The second value is the direction of the bracket's arms: 5 px to the right at the start and
    // 5 px to the left at the end, so that both point into the range.
    for (const auto& [x, inward] : {std::pair{a, 5.0f}, std::pair{b, -5.0f}}) {
      draw_list->AddLine(ImVec2(x, U + 2.0f), ImVec2(x, U + h - 2.0f), bracket, 2.5f);
      draw_list->AddLine(ImVec2(x, U + 2.0f), ImVec2(x + inward, U + 2.0f), bracket, 2.5f);
      draw_list->AddLine(ImVec2(x, U + h - 2.0f), ImVec2(x + inward, U + h - 2.0f), bracket, 2.5f);
    }
    if (has_range) DimOutsideUsedRange(draw_list, U, B, n);
    draw_list->PopClipRect();
  }

  // The play range.
  if (play_range_.set) {
    // Unlike the sections' clip, this one includes the ruler, where the range's strip and flags
    // are drawn. The shading itself begins below the ruler.
    draw_list->PushClipRect(ImVec2(O, y0), ImVec2(R, B), true);
    const float a = view_.ToPixel(static_cast<double>(play_range_.first));
    const float b = view_.ToPixel(static_cast<double>(play_range_.end));
    const ImU32 shade = IM_COL32(0, 0, 0, 110);
    if (a > O) draw_list->AddRectFilled(ImVec2(O, y0 + h), ImVec2(a, B), shade);
    if (b < R) draw_list->AddRectFilled(ImVec2(b, y0 + h), ImVec2(R, B), shade);
    draw_list->AddRectFilled(
        ImVec2(a, y0 + h - 4.0f), ImVec2(b, y0 + h), IM_COL32(110, 200, 120, 160));
    const ImU32 start_colour = IM_COL32(110, 210, 120, 255);
    const ImU32 end_colour = IM_COL32(230, 90, 80, 255);
    draw_list->AddLine(ImVec2(a, y0), ImVec2(a, B), start_colour, 1.5f);
    draw_list->AddLine(ImVec2(b, y0), ImVec2(b, B), end_colour, 1.5f);
    draw_list->AddTriangleFilled(
        ImVec2(a, y0), ImVec2(a + 7.0f, y0), ImVec2(a, y0 + 8.0f), start_colour);
    draw_list->AddTriangleFilled(
        ImVec2(b - 7.0f, y0), ImVec2(b, y0), ImVec2(b, y0 + 8.0f), end_colour);
    draw_list->PopClipRect();
  }

  // The section tooltip.
  if (tooltip_due && hit.section != nullptr && drag_ == kDragNone) {
    const std::int32_t offset = actors_[hit.row->actor].offset;
    // Stands in when the state has no usable frame rate, so that the division below does not fail.
    const double fps = state.fps > 0.0f ? state.fps : 30.0;
    const EditSection& section = *hit.section;
    ImGui::SetTooltip(Translate("%s\nFrames %d - %d (%.2f s)\nBlend in %d, out %d"),
                      ShapeDisplayName(SectionShape(section)).c_str(),
                      offset + section.start,
                      offset + section.end - 1,
                      (section.end - section.start) / fps,
                      section.ease_in,
                      section.ease_out);
  }

  // Drawn after the sections and ranges so that it lies over them.
  view_.DrawPlayhead(draw_list, static_cast<double>(p), y0, h, B, playhead_label.c_str());

  // The label column.
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 disabled_colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  if (has_actors) {
    TextAt(ImVec2(x0 + style.FramePadding.x, U + (h - f) / 2),
           text_colour,
           (std::string(kIconUsedRange.utf8) + " " + Translate("Used range")).c_str());
  }
  // This is ImGui's own clip rather than the draw list's, because it also limits where the buttons
  // in the column react to the mouse.
  ImGui::PushClipRect(ImVec2(x0, T), ImVec2(O, B), true);
  for (const CanvasRow& row : rows) {
    if (row.y + row.height < T || row.y > B) continue;
    // A row cut off by the top or bottom edge still shows its text but gets no buttons.
    const bool whole = row.y >= T && row.y + row.height <= B;
    const float text_y = row.y + (row.height - f) / 2;
    SequencerActor& actor = actors_[row.actor];
    // Keeps the same button names apart between actors; the track id pushed further down does so
    // between the tracks of one actor.
    ImGui::PushID(static_cast<int>(row.actor));
    if (row.track < 0) {
      // A single actor needs no name and gets no fold button.
      if (actors_.size() == 1) {
        TextAt(ImVec2(x0 + style.FramePadding.x, text_y),
               text_colour,
               (std::string(kIconHand.utf8) + " " + Translate("Hands")).c_str());
      } else {
        // A long name is shortened to the column, whole in the tooltip above what a click does.
        const std::string icons =
            std::string(actor.folded ? kIconCaretRight.utf8 : kIconCaretDown.utf8) + "  " +
            kIconUser.utf8 + "  ";
        const float name_room =
            O - x0 - 2.0f * style.FramePadding.x - ImGui::CalcTextSize(icons.c_str()).x;
        const std::string name = ElideText(actor.name, name_room);
        TextAt(ImVec2(x0 + style.FramePadding.x, text_y), text_colour, (icons + name).c_str());
        if (whole) {
          ImGui::SetCursorScreenPos(ImVec2(x0, row.y));
          if (ImGui::InvisibleButton("##fold", ImVec2(label_width, row.height))) {
            // The rows of this frame are already laid out, so the tracks appear or vanish in the
            // next one.
            actor.folded = !actor.folded;
          }
          const char* fold = Translate(actor.folded ? "Show their tracks" : "Fold their tracks");
          // The full name is added just when it was shortened. The joined string is a temporary
          // that lives until this call returns, so its pointer must not be kept.
          ItemTooltip(name == actor.name ? fold : (actor.name + "\n" + fold).c_str());
        }
      }
    } else if (const EditTrack* track = row_track(row)) {
      TextAt(ImVec2(x0 + style.FramePadding.x + f, text_y),
             track->enabled ? text_colour : disabled_colour,
             Translate(track->target == "right" ? "Right hand" : "Left hand"));
      if (whole) {
        // Copied before the buttons, because a pushed command changes the document that `track`
        // points into, and the second button is still to come.
        const std::uint64_t track_id = track->id;
        const bool enabled = track->enabled;
        const bool locked = track->locked;
        ImGui::PushID(static_cast<int>(track_id));
        ImGui::SetCursorScreenPos(
            ImVec2(O - 2.0f * h - 2.0f * style.ItemSpacing.x, row.y + (row.height - h) / 2));
        if (IconButton(
                (std::string(enabled ? kIconEye.utf8 : kIconEyeSlash.utf8) + "##mute").c_str())) {
          // The command sets both flags at once, so the one that does not change has to be passed
          // along with its current value.
          PushCommand(row.actor,
                      std::make_unique<SetTrackFlagsCommand>(track_id, !enabled, locked));
        }
        ItemTooltip(Translate(enabled ? "Mute: the take's own hand plays"
                                      : "Show the track's shapes again"));
        ImGui::SameLine(0.0f, 0.5f * style.ItemSpacing.x);
        if (IconButton(
                (std::string(locked ? kIconLock.utf8 : kIconLockOpen.utf8) + "##lock").c_str())) {
          PushCommand(row.actor,
                      std::make_unique<SetTrackFlagsCommand>(track_id, enabled, !locked));
        }
        ItemTooltip(Translate(locked ? "Unlock to edit" : "Lock against edits"));
        ImGui::PopID();
      }
    }
    ImGui::PopID();
  }
  ImGui::PopClipRect();
  view_.DrawScrollbar(draw_list, R, T, B);

  // Hints.
  if (has_actors) {
    if (!any_track) {
      TextAt(
          ImVec2(O + 8.0f, y0 + h + 6.0f), disabled_colour, Translate("This take has no tracks."));
    } else if (rows.size() >= 2 && !any_section) {
      const CanvasRow& last = rows.back();
      TextAt(ImVec2(O + 8.0f, last.y + last.height + 6.0f),
             disabled_colour,
             Translate("Double-click a track to add a shape there, or right-click it."));
    }
  }
  // Leaves the layout where the child's room ends.
  ImGui::SetCursorScreenPos(ImVec2(x0, y0));
  ImGui::Dummy(ImVec2(width, height));

  // The menus are called with no PushID in effect, as their OpenPopup calls were, since ImGui
  // looks a popup up by its name together with the ID stack.
  RenderSectionMenu();
  RenderTrackMenu();
  RenderRulerMenu(n);
}

}  // namespace quorvel
