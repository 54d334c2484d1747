// The Timeline's canvas: layout, ruler and range flags, header column, hit testing and the
// pointer gestures with the edits they make.
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "compose/document/KeyTracks.h"
#include "compose/editing/ComposeSession.h"
#include "compose/editing/CompositionController.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/SourceLookups.h"
#include "ui/compose/TimelineCanvasFrame.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// The given alpha multiplies the theme accent's own alpha instead of replacing it.
ImU32 Accent(float alpha = 1.0f) {
  ImVec4 colour = ActivePalette().accent;
  colour.w *= alpha;
  return ImGui::ColorConvertFloat4ToU32(colour);
}

// Shots and Entity rows would fall to the default as well, but DrawHeaders asks only for the names
// of the other rows. The text returned is untranslated; the caller passes it through Translate.
const char* RowName(TimelineRowKind kind) {
  switch (kind) {
    case TimelineRowKind::Transform:
      return "Transform";
    case TimelineRowKind::Aim:
      return "Aim";
    case TimelineRowKind::FocalLength:
      return "Focal length";
    case TimelineRowKind::Intensity:
      return "Intensity";
    case TimelineRowKind::Pan:
      return "Pan";
    case TimelineRowKind::Tilt:
      return "Tilt";
    default:
      return "Visibility";
  }
}

const char* KeyButtonTooltip(TimelineRowKind kind) {
  switch (kind) {
    case TimelineRowKind::Transform:
      return "Key the transform shown at the playhead";
    case TimelineRowKind::Aim:
      return "Key what it aims at, at the playhead";
    case TimelineRowKind::FocalLength:
      return "Key the focal length shown at the playhead";
    case TimelineRowKind::Intensity:
      return "Key the intensity shown at the playhead";
    case TimelineRowKind::Pan:
      return "Key the pan shown at the playhead";
    case TimelineRowKind::Tilt:
      return "Key the tilt shown at the playhead";
    default:
      return "Key whether it is shown at the playhead";
  }
}

// The first match wins, so an entity with both a camera and a character gets the camera's glyph;
// one with none of the three parts gets the cube.
const char* EntityGlyph(const Entity& entity) {
  if (entity.camera) return kIconVideo.utf8;
  if (entity.light)
    return entity.light->kind == LightKind::kSun ? kIconSun.utf8 : kIconLightbulb.utf8;
  if (entity.character) return kIconPerson.utf8;
  return kIconCube.utf8;
}

// The ruler's steps in frames: 1, 2, 5, then round seconds, each kept when larger.
std::vector<std::int32_t> RulerSteps(double fps) {
  std::vector<std::int32_t> steps{1, 2, 5};
  for (double seconds :
       {0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0}) {
    const auto step = static_cast<std::int32_t>(std::lround(seconds * fps));
    // Keeps the list strictly rising whatever the rate. At 30 fps 0.1 s is 3 frames and is
    // dropped, since 5 is already there, while 0.2 s adds 6 and 0.5 s adds 15. At 24 fps 0.2 s
    // rounds to 5 and is dropped too.
    if (step > steps.back()) steps.push_back(step);
  }
  return steps;
}

// Takes the key at `index` out of `track` (reset to `origin`), gives it time t, removes the key
// left within half a frame of t and puts the moved key back in time order.
template <typename Key>
void MoveKeyInTrack(std::vector<Key>& track,
                    const std::vector<Key>& origin,
                    std::size_t index,
                    double t,
                    double fps,
                    bool (*remove)(std::vector<Key>&, double, double)) {
  // Starting again from the origin on each call lets a drag pass over other keys without losing
  // them. With keys at 0, 1 and 2 s, dragging the first to 1 s leaves 1 and 2; dragging it on to
  // 1.5 s brings the old key back and gives 1, 1.5 and 2.
  track = origin;
  if (index >= track.size()) return;
  Key moved = track[index];
  track.erase(track.begin() + static_cast<std::ptrdiff_t>(index));
  moved.t = t;
  // This has to run before the insertion below, or the moved key would itself be found at t and
  // removed.
  remove(track, t, fps);
  const auto at = std::upper_bound(
      track.begin(), track.end(), t, [](double time, const Key& key) { return time < key.t; });
  track.insert(at, std::move(moved));
}

}  // namespace

// Runs one frame of the canvas in a fixed order: lay out the rows, place the hit areas, take
// input, then draw. The document and playhead time are in seconds while the view works in frames,
// hence the factors of fps_: at 30 fps a range start of 2 s goes to the view as 60.
void ComposeTimelineWindow::RenderTimeline(const CompositionDocument& document,
                                           const CompositionState& state) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // A window too small to hold the header column and ruler gets neither input nor drawing for the
  // frame.
  if (avail.x < 50.0f || avail.y < 20.0f) return;
  Canvas c;
  c.document = &document;
  c.state = &state;
  c.view = &view_;
  c.fps = fps_;
  c.draw_list = ImGui::GetWindowDrawList();
  c.origin = ImGui::GetCursorScreenPos();
  c.fs = ImGui::GetFontSize();
  c.fh = ImGui::GetFrameHeight();
  c.right = c.origin.x + avail.x;
  c.bottom = c.origin.y + avail.y;
  c.left = c.origin.x + 12.0f * c.fs;
  view_.SetExtent(c.left, avail.x - 12.0f * c.fs);
  // Fitting waits for a frame that has set the extent above, because the scale depends on the
  // canvas width.
  if (fit_pending_) {
    view_.Fit(fps_ * document.range_start, fps_ * document.range_end);
    fit_pending_ = false;
  }
  view_.Follow(fps_ * state.time, drag_.mode != TimelineDragMode::None);
  c.top = c.origin.y + c.fh;

  // The rows are built twice. The first pass ignores the scroll and only gives the content height
  // the view needs; the second places the rows where they are drawn and hit this frame.
  const std::vector<TimelineRow> measured = BuildRows(document, c.top);
  const float content =
      measured.empty() ? 0.0f : measured.back().top + measured.back().height - c.top;
  view_.SetRows(content, c.bottom - c.top);
  c.rows = BuildRows(document, c.top - view_.scroll);

  // The two hit areas.
  ImGui::SetCursorScreenPos(ImVec2(c.left, c.origin.y));
  ImGui::InvisibleButton("##canvas",
                         ImVec2(std::max(view_.width, 1.0f), std::max(avail.y, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  // The flag keeps the canvas hovered while another item is active, as the source of a drag from
  // another window is; the window test still rules out a pointer over some other window.
  c.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
              ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                     ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  c.hover_delayed = c.hovered && ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal);
  c.mouse = ImGui::GetMousePos();
  c.mouse_time = view_.ToTime(c.mouse.x) / fps_;
  const TimelineRow* row = c.RowAt(c.mouse.y);
  // This must directly follow the canvas button and its hover tests: ImGui attaches a drop target
  // to the last item submitted, which the headers button below would become.
  HandleDrop(c, row);
  ImGui::SetCursorScreenPos(c.origin);
  ImGui::InvisibleButton("##headers",
                         ImVec2(12.0f * c.fs, std::max(avail.y, 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  c.headers_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                      ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                             ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

  // Input.
  TimelineHover hover;
  TimelineDragMode ruler_target = TimelineDragMode::None;
  // The label shows hundredths of a second, so 1.237 s is formatted from 1.24. The same string
  // serves hit testing, the ruler's marks and the drawing, which keeps their widths equal.
  const std::string playhead_label = FormatSeconds(std::round(state.time * 100.0) / 100.0);
  if (c.hovered) {
    if (c.mouse.y < c.top) {
      const float px_start = c.Px(document.range_start);
      const float px_end = c.Px(document.range_end);
      // The order settles overlaps: the playhead's label is grabbed before a range flag beneath
      // it, and the range start before the range end when both lie within 6 pixels. The rest of
      // the ruler scrubs.
      if (view_.HitPlayheadLabel(c.mouse.x, fps_ * state.time, playhead_label.c_str())) {
        ruler_target = TimelineDragMode::Scrub;
      } else if (std::fabs(c.mouse.x - px_start) < 6.0f) {
        ruler_target = TimelineDragMode::RangeStart;
      } else if (std::fabs(c.mouse.x - px_end) < 6.0f) {
        ruler_target = TimelineDragMode::RangeEnd;
      } else {
        ruler_target = TimelineDragMode::Scrub;
      }
    } else if (row != nullptr) {
      hover = HitTest(c, row);
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      // The anchor is the time under the pointer at the press. UpdateDrag measures the clip and
      // key drags from it, so the grabbed thing keeps its offset to the pointer.
      drag_.anchor_time = c.mouse_time;
      if (c.mouse.y < c.top) {
        drag_.mode = ruler_target;
        if (ruler_target == TimelineDragMode::Scrub) {
          // Playback is paused while scrubbing, and whether it ran is remembered so that the
          // release in UpdateDrag can start it again.
          drag_.resume_playing = state.playing;
          if (state.playing) Play(false);
          Seek(std::max(c.mouse_time, 0.0));
        } else {
          // A range drag is an edit: the gesture opened here is closed by UpdateDrag when the
          // button is released. Scrubbing only seeks and opens none.
          session_->BeginGesture();
        }
      } else {
        HandlePress(c, row, hover);
      }
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Middle)) drag_.mode = TimelineDragMode::Pan;
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && row != nullptr &&
        row->kind == TimelineRowKind::Shots) {
      AddCutAt(c, c.mouse_time);
    }
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && row != nullptr) {
      HandleRightPress(c, row, hover);
    }
  }
  HandleHeaderClicks(c, c.rows);
  // Called whether or not the canvas is hovered, so a drag goes on, and its release is noticed,
  // after the pointer has left the canvas.
  UpdateDrag(c);
  if (c.hovered || c.headers_hovered) {
    // Over the header column the pointer has no time of its own, so the wheel gets the canvas's
    // left edge as its position.
    view_.HandleWheel(ImGui::GetIO(), c.hovered ? c.mouse.x : c.left);
  }
  // Clamping comes after the drag and the wheel, both of which may have moved the view this frame.
  view_.ClampStart(fps_ * document.range_start, fps_ * document.range_end);

  // The pointer's shape.
  if (drag_.mode != TimelineDragMode::None || c.hovered) {
    // A running drag keeps its own cursor even when the pointer passes over something else; only
    // without one does the thing under the pointer decide.
    TimelineDragMode shape = drag_.mode;
    if (shape == TimelineDragMode::None) {
      shape = c.mouse.y < c.top ? ruler_target : hover.target;
    }
    switch (shape) {
      case TimelineDragMode::RangeStart:
      case TimelineDragMode::RangeEnd:
      case TimelineDragMode::TrimClipStart:
      case TimelineDragMode::TrimClipEnd:
      case TimelineDragMode::MoveCut:
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        break;
      case TimelineDragMode::MoveClip:
      case TimelineDragMode::MoveKey:
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        break;
      default:
        break;
    }
  }

  // Drawing.
  ImDrawList* dl = c.draw_list;
  // Later drawing covers earlier: row backgrounds and the shading outside the range come first,
  // then the ruler, the row contents, the drop preview, the playhead, and finally the headers and
  // scrollbar.
  dl->AddRectFilled(c.origin, ImVec2(c.right, c.bottom), ImGui::GetColorU32(ImGuiCol_WindowBg));
  const std::string& primary = session_->PrimaryId();
  dl->PushClipRect(ImVec2(c.origin.x, c.top), ImVec2(c.right, c.bottom), true);
  for (const TimelineRow& r : c.rows) {
    if (r.top + r.height < c.top || r.top > c.bottom) continue;
    ImU32 fill;
    if (r.entity != nullptr && !primary.empty() && r.entity->id == primary) {
      fill = ImGui::GetColorU32(ImGuiCol_Header, 0.5f);
    } else if (r.kind == TimelineRowKind::Shots || r.kind == TimelineRowKind::Entity) {
      fill = ImGui::GetColorU32(ImGuiCol_FrameBg);
    } else {
      fill = ImGui::GetColorU32(ImGuiCol_FrameBg, 0.55f);
    }
    dl->AddRectFilled(ImVec2(c.origin.x, r.top), ImVec2(c.right, r.top + r.height), fill);
    dl->AddLine(ImVec2(c.origin.x, r.top + r.height - 0.5f),
                ImVec2(c.right, r.top + r.height - 0.5f),
                ImGui::GetColorU32(ImGuiCol_Border));
  }
  // Clamping both range edges to the canvas keeps the shading off the header column, and a range
  // wholly out of view to either side shades the full width.
  const float x0 = std::clamp(c.Px(document.range_start), c.left, c.right);
  const float x1 = std::clamp(c.Px(document.range_end), c.left, c.right);
  if (c.left < x0) dl->AddRectFilled(ImVec2(c.left, c.top), ImVec2(x0, c.bottom), 0x46000000);
  if (x1 < c.right) dl->AddRectFilled(ImVec2(x1, c.top), ImVec2(c.right, c.bottom), 0x46000000);
  dl->PopClipRect();
  dl->AddLine(
      ImVec2(c.left, c.origin.y), ImVec2(c.left, c.bottom), ImGui::GetColorU32(ImGuiCol_Border));
  DrawRuler(c, playhead_label);

  dl->PushClipRect(ImVec2(c.left, c.top), ImVec2(c.right, c.bottom), true);
  for (const TimelineRow& r : c.rows) {
    if (r.top + r.height < c.top || r.top > c.bottom) continue;
    if (r.kind == TimelineRowKind::Entity) {
      DrawClips(c, r);
      // A collapsed entity shows its keys as a summary on its own row; once expanded it has key
      // rows of its own and the summary would repeat them.
      if (expanded_.count(r.entity->id) == 0) DrawKeySummary(c, r);
    } else if (r.kind == TimelineRowKind::Shots) {
      DrawShotsRow(c, r);
    } else {
      DrawKeyRow(c, r);
    }
  }
  DrawDropPreview(c);
  dl->PopClipRect();
  view_.DrawPlayhead(dl, fps_ * state.time, c.origin.y, c.fh, c.bottom, playhead_label.c_str());
  DrawHeaders(c, c.rows);
  dl->AddLine(
      ImVec2(c.origin.x, c.top), ImVec2(c.right, c.top), ImGui::GetColorU32(ImGuiCol_Border));
  view_.DrawScrollbar(dl, c.right, c.top, c.bottom);

  // Tooltips.
  if (c.hovered && drag_.mode == TimelineDragMode::None && row != nullptr) {
    if (row->entity != nullptr && hover.clip != nullptr) {
      ClipTooltip(c, *row, *hover.clip);
    } else if (row->entity != nullptr && hover.key_found) {
      KeyTooltip(c, *row, hover.key_index);
    } else if (row->kind == TimelineRowKind::Shots && hover.target != TimelineDragMode::MoveCut &&
               c.hover_delayed) {
      ImGui::SetTooltip("%s",
                        Translate("Each shot is seen through its camera until the next cut. "
                                  "Double-click to cut here, drag a cut to move it, right-click "
                                  "for the camera"));
    }
  }
  // The hit areas have moved ImGui's layout cursor about. Placing an empty item at the canvas's
  // bottom leaves the layout there, as ImGui wants an item after a cursor move that may extend the
  // window.
  ImGui::SetCursorScreenPos(ImVec2(c.origin.x, c.bottom));
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}

// Finds what lies under the pointer on `row`, which must not be null, and changes nothing.
// Tolerances are in pixels, so they feel the same at any zoom. The clip pointer in the result
// points into the document and is good only until that is replaced.
TimelineHover ComposeTimelineWindow::HitTest(const Canvas& c, const TimelineRow* row) const {
  TimelineHover hover;
  const float mx = c.mouse.x;
  if (row->kind == TimelineRowKind::Entity) {
    if (!row->entity->animation) return hover;
    const auto& clips = *row->entity->animation;
    // Walking backwards makes the later clip in the list win where two overlap.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
      const float xs = c.Px(it->start);
      const bool span = ClipHasSpan(*it);
      // A clip without a span is treated as a mark 2 pixels wide, and one with a span is never
      // narrower than that, so both can still be grabbed when zoomed far out.
      const float xe = span ? std::max(c.Px(ClipEnd(*it)), xs + 2.0f) : xs + 2.0f;
      if (mx < xs - 5.0f || mx > xe + 5.0f) continue;
      // Edges are tried before the body, and the start before the end. For a clip drawn from 100
      // to 200, a pointer at 97 trims the start, 150 moves the clip and 204 trims the end. A clip
      // without a span can only be moved.
      if (span && std::fabs(mx - xs) < 5.0f) {
        hover.target = TimelineDragMode::TrimClipStart;
      } else if (span && std::fabs(mx - xe) < 5.0f) {
        hover.target = TimelineDragMode::TrimClipEnd;
      } else if (span ? (xs < mx && mx < xe) : (xs - 5.0f <= mx && mx <= xe + 5.0f)) {
        hover.target = TimelineDragMode::MoveClip;
      } else {
        continue;
      }
      hover.clip = &*it;
      return hover;
    }
  } else if (IsKeyRow(row->kind)) {
    const std::size_t count = KeyCount(row->entity->keys, row->kind);
    // The nearest key closer than 7 pixels wins. The strict comparison gives the earlier key when
    // two are equally near.
    float best = 7.0f;
    for (std::size_t i = 0; i < count; ++i) {
      const float d = std::fabs(c.Px(KeyTimeAt(row->entity->keys, row->kind, i)) - mx);
      if (d < best) {
        best = d;
        hover.key_index = i;
        hover.key_found = true;
      }
    }
    if (hover.key_found) hover.target = TimelineDragMode::MoveKey;
  } else {
    const auto& shots = c.document->shots;
    // Cuts are tried first, since a pointer close to one is also inside a shot; the first cut in
    // the list within 5 pixels is taken.
    for (std::size_t i = 0; i < shots.size(); ++i) {
      if (std::fabs(c.Px(shots[i].start) - mx) < 5.0f) {
        hover.target = TimelineDragMode::MoveCut;
        hover.shot_index = i;
        hover.shot_found = true;
        return hover;
      }
    }
    // The last shot that starts at or before the pointer is the one it lies in, which relies on
    // the shots being in time order. With starts at 0, 2 and 5 s, a pointer at 3 s gives index 1.
    // Before the first shot none is found.
    for (std::size_t i = 0; i < shots.size(); ++i) {
      if (shots[i].start <= c.mouse_time) {
        hover.shot_index = i;
        hover.shot_found = true;
      }
    }
  }
  return hover;
}

// Turns a left press on the rows into a selection and, on a clip, key or cut, the start of a drag.
// Each drag started here opens a gesture that UpdateDrag closes on release.
void ComposeTimelineWindow::HandlePress(const Canvas& c,
                                        const TimelineRow* row,
                                        const TimelineHover& hover) {
  if (row == nullptr) {
    selection_.Reset();
    return;
  }
  if (row->entity != nullptr) {
    const Entity& entity = *row->entity;
    const std::string id = entity.id;
    // Copies first: selecting may replace the document the row points into.
    const std::optional<ClipInstance> clip =
        hover.clip != nullptr ? std::optional<ClipInstance>(*hover.clip) : std::nullopt;
    const EntityKeys keys = entity.keys;
    session_->Select(id);
    if (clip) {
      selection_.Reset();
      selection_.kind = TimelineSelection::Kind::Clip;
      selection_.entity = id;
      selection_.clip = clip->id;
      selection_.row_kind = TimelineRowKind::Entity;
      drag_.mode = hover.target;
      // The clip as it was at the press; DragClip works out each frame's result from this copy, so
      // rounding and snapping do not build up.
      drag_.origin_clip = *clip;
      session_->BeginGesture();
    } else if (hover.key_found) {
      // All of the entity's keys are kept as they were, because DragKey rebuilds the track from
      // them on each frame and the index refers to this copy.
      drag_.origin_keys = keys;
      drag_.key_index = hover.key_index;
      selection_.Reset();
      selection_.kind = TimelineSelection::Kind::Key;
      selection_.entity = id;
      selection_.row_kind = row->kind;
      selection_.key_time = KeyTimeAt(keys, row->kind, hover.key_index);
      drag_.mode = TimelineDragMode::MoveKey;
      session_->BeginGesture();
    } else {
      // A press on an empty part of an entity's row still selects the entity but drops the clip,
      // key or shot selected in the timeline.
      selection_.Reset();
    }
    return;
  }
  if (!hover.shot_found) {
    selection_.Reset();
    return;
  }
  selection_.Reset();
  selection_.kind = TimelineSelection::Kind::Shot;
  selection_.shot_index = hover.shot_index;
  // Only a press near a cut starts a drag; elsewhere on the row the shot is just selected.
  if (hover.target == TimelineDragMode::MoveCut) {
    drag_.mode = TimelineDragMode::MoveCut;
    session_->BeginGesture();
  }
  (void)c;
}

// Selects what lies under the pointer and opens the menu that belongs to it. The ids and the key
// time are copied before Select, which may replace the document that `row` and `hover` point into.
void ComposeTimelineWindow::HandleRightPress(const Canvas& c,
                                             const TimelineRow* row,
                                             const TimelineHover& hover) {
  // The pointer's time is kept here, not below zero and on a whole frame, because the pointer
  // moves on once the menu is open. At 30 fps 2.345 s is frame 70.35, which becomes 70, or about
  // 2.333 s.
  menu_time_ = std::round(std::max(c.mouse_time, 0.0) * fps_) / fps_;
  if (row->entity != nullptr) {
    const std::string id = row->entity->id;
    const std::string clip_id = hover.clip != nullptr ? hover.clip->id : std::string();
    const TimelineRowKind kind = row->kind;
    const double key_time =
        hover.key_found ? KeyTimeAt(row->entity->keys, kind, hover.key_index) : 0.0;
    session_->Select(id);
    if (hover.clip != nullptr) {
      selection_.Reset();
      selection_.kind = TimelineSelection::Kind::Clip;
      selection_.entity = id;
      selection_.clip = clip_id;
      selection_.row_kind = TimelineRowKind::Entity;
      ImGui::OpenPopup("##clip_menu");
    } else if (hover.key_found) {
      selection_.Reset();
      selection_.kind = TimelineSelection::Kind::Key;
      selection_.entity = id;
      selection_.row_kind = kind;
      selection_.key_time = key_time;
      ImGui::OpenPopup("##key_menu");
    }
    // An entity's row with neither a clip nor a key under the pointer selects the entity and opens
    // no menu.
    return;
  }
  if (hover.shot_found) {
    selection_.Reset();
    selection_.kind = TimelineSelection::Kind::Shot;
    selection_.shot_index = hover.shot_index;
    ImGui::OpenPopup("##shot_menu");
  } else {
    // Reached when the pointer is before the first shot or there are no shots.
    ImGui::OpenPopup("##shots_menu");
  }
}

void ComposeTimelineWindow::HandleHeaderClicks(const Canvas& c,
                                               const std::vector<TimelineRow>& rows) {
  if (!c.headers_hovered || c.mouse.y < c.top) return;
  const TimelineRow* row = c.RowAt(c.mouse.y);
  if (row == nullptr || row->entity == nullptr) return;
  const std::string id = row->entity->id;
  const float origin_x = c.origin.x + ImGui::GetStyle().FramePadding.x + row->depth * 0.9f * c.fs;
  // The expander takes in everything left of the caret's right edge, indent included. With a 16
  // pixel font and 4 pixels of padding it ends 18.4 pixels into the column at depth 0 and 32.8 at
  // depth 1.
  const bool on_expander = c.mouse.x < origin_x + 0.9f * c.fs;
  auto toggle = [&] {
    // erase returns how many ids it removed, so zero means the row was collapsed and is now
    // expanded.
    if (!expanded_.erase(id)) expanded_.insert(id);
  };
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    if (row->kind == TimelineRowKind::Entity) {
      if (on_expander) {
        toggle();
      } else {
        session_->Select(id);
      }
    } else {
      const TimelineRowKind kind = row->kind;
      // The key button's centre and reach repeat the numbers in DrawHeaders; change both together,
      // or the click area leaves the diamond that is drawn.
      const float bx = c.left - 0.9f * c.fs;
      const bool on_button = std::fabs(c.mouse.x - bx) <= 0.6f * c.fs;
      session_->Select(id);
      if (on_button) {
        if (kind == TimelineRowKind::Transform) {
          session_->KeyTransform(id);
        } else if (kind == TimelineRowKind::Aim) {
          session_->KeyAim(id);
        } else {
          session_->KeyValue(id, RowChannel(kind));
        }
      }
    }
  }
  // ImGui reports the second press of a double-click as a click too. On the expander that press
  // has already toggled the row above, and toggling here again would undo it.
  if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && row->kind == TimelineRowKind::Entity &&
      !on_expander) {
    toggle();
  }
  (void)rows;
}

// Gives the starts and ends of the other clips on the selected entity, in seconds. The dragged
// clip is left out, or it would snap to the place it is being moved from. The list is empty when
// the entity or its clips are gone.
std::vector<double> ComposeTimelineWindow::ClipSnapTargets(
    const CompositionDocument& document) const {
  std::vector<double> targets;
  const Entity* entity = document.FindEntity(selection_.entity);
  if (entity == nullptr || !entity->animation) return targets;
  for (const ClipInstance& clip : *entity->animation) {
    if (clip.id == drag_.origin_clip.id) continue;
    targets.push_back(clip.start);
    targets.push_back(ClipEnd(clip));
  }
  return targets;
}

void ComposeTimelineWindow::UpdateDrag(const Canvas& c) {
  const CompositionDocument& document = *c.document;
  // Panning is held by the middle button, so it is dealt with before the left button test below,
  // which would take it for released and end it.
  if (drag_.mode == TimelineDragMode::Pan) {
    if (ImGui::IsMouseDown(ImGuiMouseButton_Middle)) {
      const ImVec2 delta = ImGui::GetIO().MouseDelta;
      view_.Pan(delta.x);
      view_.scroll -= delta.y;
    } else {
      drag_.mode = TimelineDragMode::None;
    }
    return;
  }
  if (drag_.mode == TimelineDragMode::None) return;
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    // The release ends what the press began: scrubbing resumes playback if it had paused it, and
    // each other mode reaching this point closes its gesture.
    if (drag_.mode == TimelineDragMode::Scrub) {
      if (drag_.resume_playing) Play(true);
      drag_.resume_playing = false;
    } else {
      session_->EndGesture();
    }
    drag_.mode = TimelineDragMode::None;
    return;
  }
  // Seconds moved since the press, not since the last frame; the clip and key drags add it to the
  // values they saved then.
  const double delta = c.mouse_time - drag_.anchor_time;
  switch (drag_.mode) {
    case TimelineDragMode::Scrub:
      // Seeks only when the pointer has moved sideways, so holding it still does not seek again on
      // every frame.
      if (ImGui::GetIO().MouseDelta.x != 0.0f) Seek(std::max(c.mouse_time, 0.0));
      break;
    case TimelineDragMode::RangeStart:
    case TimelineDragMode::RangeEnd: {
      const double t = std::round(std::max(c.mouse_time, 0.0) * fps_) / fps_;
      const bool start = drag_.mode == TimelineDragMode::RangeStart;
      const double frame = 1.0 / fps_;
      session_->Apply("Set Range", [t, start, frame](CompositionDocument& d) {
        if (start) {
          // The range stays at least one frame long. At 30 fps with the end at 4 s, dragging the
          // start to 5 s stops it at about 3.967 s.
          d.range_start = std::min(t, d.range_end - frame);
        } else {
          d.range_end = std::max(t, d.range_start + frame);
        }
      });
      break;
    }
    case TimelineDragMode::MoveClip:
    case TimelineDragMode::TrimClipStart:
    case TimelineDragMode::TrimClipEnd:
      DragClip(c, delta);
      break;
    case TimelineDragMode::MoveKey:
      DragKey(c, delta);
      break;
    case TimelineDragMode::MoveCut:
      DragCut(c);
      break;
    default:
      break;
  }
  (void)document;
}

// Works out the dragged clip afresh from the copy taken at the press. Times on the timeline are in
// seconds, while in and out are positions in the source, which pass `speed` times as fast.
void ComposeTimelineWindow::DragClip(const Canvas& c, double delta) {
  const std::vector<double> targets = ClipSnapTargets(*c.document);
  ClipInstance clip = drag_.origin_clip;
  const double start0 = clip.start;
  const bool span = ClipHasSpan(clip);
  // With in 1, out 5 and speed 2 the clip lasts (5 - 1) / 2 = 2 s on the timeline.
  const double len = span ? (clip.out - clip.in) / clip.speed : 0.0;
  const double end0 = start0 + len;
  const char* label = "Trim Clip";
  if (drag_.mode == TimelineDragMode::MoveClip) {
    label = "Move Clip";
    const double s = std::max(start0 + delta, 0.0);
    // These are the shifts that would snap the start and the end. The smaller one is applied, the
    // start's on a tie, and moves the whole clip, so its length is kept. A clip without a span
    // uses the start's shift alone.
    const double cs = SnapTime(s, targets) - s;
    const double ce = span ? SnapTime(s + len, targets) - (s + len) : cs;
    clip.start = std::max(0.0, s + (std::fabs(cs) <= std::fabs(ce) ? cs : ce));
  } else if (!span) {
    // A clip without a span has no end to trim against.
    return;
  } else if (drag_.mode == TimelineDragMode::TrimClipStart) {
    const double v = SnapTime(start0 + delta, targets);
    // The start can go back no further than where `in` reaches zero, and no later than 0.05 s
    // before the end. With start 10, in 1, out 5 and speed 2 the limits are 9.5 and 11.95.
    const double start =
        std::max(0.0, std::min(end0 - 0.05, std::max(start0 - clip.in / clip.speed, v)));
    // Moves `in` along with the start so that the remaining part keeps its timing. In the same
    // example, a start of 9.5 gives in = (9.5 - 10) * 2 + 1 = 0.
    clip.in = (start - start0) * clip.speed + clip.in;
    clip.start = start;
    clip.follow_range = false;
  } else {
    const double v = SnapTime(end0 + delta, targets);
    // The start stays put and the clip keeps at least 0.05 s. With start 10, in 1 and speed 2, an
    // end dragged to 13 gives out = 3 * 2 + 1 = 7.
    clip.out = (std::max(start0 + 0.05, v) - start0) * clip.speed + clip.in;
    clip.follow_range = false;
  }
  ApplyClipEdit(label, std::move(clip));
}

// Writes the edited clip over the one with the same id. The entity and clip are looked up again by
// id inside the edit, and if the entity or its clips are gone nothing changes.
void ComposeTimelineWindow::ApplyClipEdit(const char* label, ClipInstance clip) {
  const std::string entity_id = selection_.entity;
  const std::string clip_id = drag_.origin_clip.id;
  session_->Apply(label, [entity_id, clip_id, clip](CompositionDocument& d) {
    Entity* entity = d.FindEntity(entity_id);
    if (entity == nullptr || !entity->animation) return;
    for (ClipInstance& c : *entity->animation) {
      if (c.id == clip_id) c = clip;
    }
    // A move may carry a clip past its neighbours, so start order is restored here. The sort is
    // stable, which keeps clips with equal starts in their present order. The range is extended
    // only after the new clip is in place.
    std::stable_sort(
        entity->animation->begin(),
        entity->animation->end(),
        [](const ClipInstance& a, const ClipInstance& b) { return a.start < b.start; });
    d.ExtendRangeToClips();
  });
}

// Moves the key grabbed at the press to a whole frame, never before zero. The row's kind picks the
// track, and with it the function that clears a key already at the new time.
void ComposeTimelineWindow::DragKey(const Canvas& c, double delta) {
  const double k0 = KeyTimeAt(drag_.origin_keys, selection_.row_kind, drag_.key_index);
  const double t = std::round(std::max(SnapTime(k0 + delta, {}), 0.0) * fps_) / fps_;
  const std::string id = selection_.entity;
  const TimelineRowKind kind = selection_.row_kind;
  const std::size_t index = drag_.key_index;
  const EntityKeys& origin = drag_.origin_keys;
  session_->Apply("Move Key", [&](CompositionDocument& d) {
    Entity* entity = d.FindEntity(id);
    if (entity == nullptr) return;
    if (kind == TimelineRowKind::Transform) {
      MoveKeyInTrack(
          entity->keys.transform, origin.transform, index, t, d.fps, &RemoveTransformKey);
    } else if (kind == TimelineRowKind::Aim) {
      MoveKeyInTrack(entity->keys.aim, origin.aim, index, t, d.fps, &RemoveAimKey);
    } else {
      const KeyChannel channel = RowChannel(kind);
      MoveKeyInTrack(
          entity->keys.Track(channel), origin.Track(channel), index, t, d.fps, &RemoveScalarKey);
    }
  });
  // A key is selected by its time, so the selection has to follow the key as it moves.
  selection_.key_time = t;
  (void)c;
}

// Moves a cut between its neighbours without passing them, so the shots keep their order and the
// selected index goes on naming the same shot.
void ComposeTimelineWindow::DragCut(const Canvas& c) {
  const auto& shots = c.document->shots;
  const std::size_t i = selection_.shot_index;
  if (i >= shots.size()) return;
  // Leaves one frame to each neighbour. With shots at 0, 2 and 5 s at 30 fps, the middle cut can
  // go from about 0.033 to 4.967 s. The first cut may go down to zero, and the last has in effect
  // no upper limit.
  const double lo = i > 0 ? shots[i - 1].start + 1.0 / fps_ : 0.0;
  const double hi = i + 1 < shots.size() ? shots[i + 1].start - 1.0 / fps_ : 1e9;
  const double t = std::round(SnapTime(c.mouse_time, {}) * fps_) / fps_;
  // When the neighbours are less than two frames apart `hi` falls below `lo`; `lo` then serves as
  // both limits and the cut lands there.
  const double top = std::max(lo, hi);
  const double start = t > top ? top : std::max(lo, t);
  session_->Apply("Move Cut", [i, start](CompositionDocument& d) {
    if (i < d.shots.size()) d.shots[i].start = start;
  });
}

// Adds a shot seen through the camera now looked through, else the document's active camera, else
// the first entity that has a camera. Without any camera there is nothing to cut to and no shot is
// added.
void ComposeTimelineWindow::AddCutAt(const Canvas& c, double mouse_time) {
  const CompositionDocument& document = *c.document;
  std::string camera = session_->look_through_id();
  if (camera.empty()) camera = document.active_camera;
  if (camera.empty()) {
    for (const Entity& entity : document.entities) {
      if (entity.camera) {
        camera = entity.id;
        break;
      }
    }
  }
  if (camera.empty()) return;
  // The cut is held at or after the range start, then put on a whole frame.
  AddShot(std::round(std::max(mouse_time, document.range_start) * fps_) / fps_, camera);
}

void ComposeTimelineWindow::HandleDrop(Canvas& c, const TimelineRow* row) {
  if (!session_->dragged_source || !ImGui::BeginDragDropTarget()) return;
  // Accepting before delivery returns the payload while the source still hovers, which is what
  // feeds the preview; IsDelivery is true only once the button is released. ImGui's own highlight
  // is turned off because DrawDropPreview draws one.
  const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(
      kComposeSourcePayload,
      ImGuiDragDropFlags_AcceptBeforeDelivery | ImGuiDragDropFlags_AcceptNoDrawDefaultRect);
  if (payload != nullptr) {
    const ComposeSession::DraggedSource source = *session_->dragged_source;
    // Any row of an entity with a character counts as that character, its key rows too. Elsewhere
    // the target is null and the drop carries an empty entity id, which the preview announces as a
    // new character.
    const Entity* target =
        row != nullptr && row->entity != nullptr && row->entity->character ? row->entity : nullptr;
    std::vector<double> ends;
    if (target != nullptr && target->animation) {
      // Only the ends of the target's clips are offered for snapping, so that the dropped clip can
      // follow straight on from one.
      for (const ClipInstance& clip : *target->animation) ends.push_back(ClipEnd(clip));
    }
    const double t = std::round(std::max(SnapTime(c.mouse_time, ends), 0.0) * fps_) / fps_;
    c.drop_active = true;
    c.drop_time = t;
    c.drop_length = source.length_s;
    c.drop_target = target;
    if (payload->IsDelivery()) {
      const std::string character = target != nullptr ? target->character->id : source.character;
      const std::string entity_id = target != nullptr ? target->id : std::string();
      session_->AddSource(character, source.source, source.length_s, entity_id, t);
    }
  }
  ImGui::EndDragDropTarget();
}

void ComposeTimelineWindow::DrawRuler(const Canvas& c, const std::string& playhead_label) const {
  ImDrawList* dl = c.draw_list;
  const CompositionDocument& document = *c.document;
  dl->AddRectFilled(c.origin, ImVec2(c.right, c.top), ImGui::GetColorU32(ImGuiCol_TitleBg));
  const std::vector<std::int32_t> steps = RulerSteps(fps_);
  const double fps = fps_;
  // The range flags, each pointing from its time into the range, and the playhead's label, which
  // is drawn over the ruler afterwards: the ruler's labels step aside from the flags and leave
  // the playhead's time to its own label.
  const float w = 0.45f * c.fs;
  const auto flag_shown = [&](double t) {
    const float x = c.Px(t);
    return x >= c.left && x <= c.right;
  };
  const auto flag_mark = [&](double t, bool start) {
    const float x = c.Px(t);
    return start ? TimelineView::RulerMark{x, x + w, true}
                 : TimelineView::RulerMark{x - w, x, true};
  };
  // With an empty range both flags stand at the same time, and the end flag then points right like
  // the start flag instead of out of the range.
  const bool end_points_right = document.range_end == document.range_start;
  std::vector<TimelineView::RulerMark> marks;
  if (flag_shown(document.range_end)) {
    marks.push_back(flag_mark(document.range_end, end_points_right));
  }
  if (flag_shown(document.range_start)) marks.push_back(flag_mark(document.range_start, true));
  if (const auto playhead = view_.PlayheadLabelMark(fps * c.state->time, playhead_label.c_str())) {
    marks.push_back(*playhead);
  }
  // The ruler runs from zero, or from the range start if that is negative, to the later of the
  // canvas's right edge and the range end, all converted to frames.
  view_.DrawRuler(
      dl,
      c.origin.y,
      c.fh,
      c.bottom,
      fps * std::min(document.range_start, 0.0),
      fps * std::max(view_.ToTime(c.right) / fps, document.range_end),
      steps,
      [fps](std::int32_t frame) { return FormatSeconds(frame / fps); },
      marks);
  auto flag = [&](double t, bool start) {
    if (!flag_shown(t)) return;
    const float x = c.Px(t);
    const float dx = start ? w : -w;
    dl->AddTriangleFilled(ImVec2(x, c.origin.y + 2.0f),
                          ImVec2(x + dx, c.origin.y + 2.0f),
                          ImVec2(x, c.top),
                          start ? 0xFF78C85A : 0xFF505AE6);
  };
  // The start flag is drawn second and so lies on top where the two meet, matching the ruler's hit
  // test, which also prefers the start.
  flag(document.range_end, end_points_right);
  flag(document.range_start, true);
}

// Draws the header column within its own clip rectangle. The positions of the caret and the key
// button must agree with those HandleHeaderClicks tests.
void ComposeTimelineWindow::DrawHeaders(const Canvas& c,
                                        const std::vector<TimelineRow>& rows) const {
  ImDrawList* dl = c.draw_list;
  dl->PushClipRect(ImVec2(c.origin.x, c.top), ImVec2(c.left, c.bottom), true);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (const TimelineRow& row : rows) {
    if (row.top + row.height < c.top || row.top > c.bottom) continue;
    const ImVec2 at(c.origin.x + ImGui::GetStyle().FramePadding.x + row.depth * 0.9f * c.fs,
                    row.top + (row.height - c.fs) / 2.0f);
    if (row.kind == TimelineRowKind::Shots) {
      const std::string label = std::string(kIconFilm.utf8) + "  " + Translate("Shots");
      dl->AddText(at, text, label.c_str());
    } else if (row.kind == TimelineRowKind::Entity) {
      const Entity& entity = *row.entity;
      const bool open = expanded_.count(entity.id) != 0;
      dl->AddText(at, disabled, open ? kIconCaretDown.utf8 : kIconCaretRight.utf8);
      const std::string label = std::string(EntityGlyph(entity)) + "  " + entity.name;
      // Visibility is a number taken as on from 0.5 up; a hidden entity's name is drawn in the
      // disabled colour.
      const bool shown = session_->ChannelValue(entity, KeyChannel::kVisibility) >= 0.5;
      // A long name is shortened to the header column, whole in the row's tooltip.
      const float label_x = at.x + 0.9f * c.fs;
      const std::string fitted =
          ElideText(label, c.left - label_x - ImGui::GetStyle().FramePadding.x);
      dl->AddText(ImVec2(label_x, at.y), shown ? text : disabled, fitted.c_str());
      // The tooltip appears only for a name that was actually shortened, and gives the name
      // without its glyph.
      if (fitted != label && c.headers_hovered && c.mouse.y >= row.top &&
          c.mouse.y < row.top + row.height) {
        ImGui::SetTooltip("%s", entity.name.c_str());
      }
    } else {
      dl->AddText(ImVec2(at.x + 0.9f * c.fs, at.y), disabled, Translate(RowName(row.kind)));
      const float bx = c.left - 0.9f * c.fs;
      const float by = row.top + row.height / 2.0f;
      const bool on_row =
          c.headers_hovered && c.mouse.y >= row.top && c.mouse.y < row.top + row.height;
      const bool on_button = on_row && std::fabs(c.mouse.x - bx) <= 0.6f * c.fs;
      ImU32 fill = disabled;
      // The colour under the pointer comes first, then the one for an entity with an override, so
      // hovering hides the override mark for that moment.
      if (on_button) {
        fill = Accent();
      } else if (session_->HasOverride(row.entity->id)) {
        fill = 0xFF3CA0F0;
      }
      const ImVec2 p[4] = {{bx, by - 5.0f}, {bx + 5.0f, by}, {bx, by + 5.0f}, {bx - 5.0f, by}};
      dl->AddConvexPolyFilled(p, 4, fill);
      dl->AddPolyline(p, 4, 0xC8000000, ImDrawFlags_Closed, 1.0f);
      if (on_button) ImGui::SetTooltip("%s", Translate(KeyButtonTooltip(row.kind)));
    }
  }
  dl->PopClipRect();
}

void ComposeTimelineWindow::DrawDropPreview(const Canvas& c) const {
  if (!c.drop_active) return;
  ImDrawList* dl = c.draw_list;
  const float x0 = c.Px(c.drop_time);
  // The preview is at least one second long, so a source with a length of zero still shows a bar.
  const float x1 = c.Px(c.drop_time + std::max(1.0, c.drop_length));
  if (c.drop_target != nullptr) {
    for (const TimelineRow& row : c.rows) {
      // Rows are matched by address, which works because the target was taken from these same rows
      // earlier in the frame.
      if (row.kind != TimelineRowKind::Entity || row.entity != c.drop_target) continue;
      dl->AddRectFilled(ImVec2(x0, row.top + 2.0f),
                        ImVec2(x1, row.top + row.height - 2.0f),
                        Accent(0.35f * ImGui::GetStyle().Alpha),
                        3.0f);
      dl->AddRect(
          ImVec2(x0, row.top + 2.0f), ImVec2(x1, row.top + row.height - 2.0f), Accent(), 3.0f);
    }
  }
  dl->AddLine(ImVec2(x0, c.top), ImVec2(x0, c.bottom), Accent(), 2.0f);
  char label[256];
  const std::string when = FormatSeconds(c.drop_time);
  if (c.drop_target != nullptr) {
    // A long name is cut to fit the buffer and stays terminated. A translation must keep both %s
    // in this order, the name and then the time.
    std::snprintf(
        label, sizeof(label), Translate("On %s at %s"), c.drop_target->name.c_str(), when.c_str());
  } else {
    std::snprintf(label, sizeof(label), Translate("A new character at %s"), when.c_str());
  }
  // The label sits a little above the pointer, but never so high that it would run into the ruler.
  const ImVec2 p(x0 + 6.0f, std::max(c.mouse.y - 2.2f * c.fs, c.top));
  const ImVec2 size = ImGui::CalcTextSize(label);
  dl->AddRectFilled(ImVec2(p.x - 3.0f, p.y - 1.0f),
                    ImVec2(p.x + size.x + 3.0f, p.y + size.y + 1.0f),
                    0xBE000000,
                    3.0f);
  dl->AddText(p, 0xF0FFFFFF, label);
}

}  // namespace quorvel
