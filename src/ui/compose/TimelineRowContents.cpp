// What the Timeline draws inside its rows: a character's clips with their overlaps, key rows
// with their segments, the key summary of a collapsed entity and the Shots row; and the clip
// and key tooltips.
#include "app/toolkit/Icons.h"
#include "app/toolkit/LabelText.h"
#include "app/toolkit/Theme.h"
#include "app/toolkit/Translation.h"
#include "compose/editing/ComposeSession.h"
#include "ui/compose/ComposeTimelineWindow.h"
#include "ui/compose/SourceLookups.h"
#include "ui/compose/TimelineCanvasFrame.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// A clip's label keeps this far from the clip's ends.
constexpr float kClipLabelInset_px = 6.0f;

ImU32 Accent() { return ImGui::ColorConvertFloat4ToU32(ActivePalette().accent); }

// Scales the three colour channels by `factor` but not the alpha. ImGui clamps each channel to
// 0..1 in the conversion, so an overbright colour saturates instead of wrapping. The fallback clip
// colour (0.5, 0.6, 0.8) at 0.6 becomes (0.3, 0.36, 0.48).
ImU32 Rgb(const Eigen::Vector3d& colour, double factor, float alpha) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(static_cast<float>(colour.x() * factor),
                                               static_cast<float>(colour.y() * factor),
                                               static_cast<float>(colour.z() * factor),
                                               alpha));
}

// A `fill` of 0 leaves the diamond hollow, which is how DrawKeyRow draws its override marker. The
// corners run top, right, bottom, left, clockwise on the screen, the winding ImGui's anti-aliased
// fill expects.
void Diamond(ImDrawList* dl, ImVec2 at, float r, ImU32 fill, ImU32 outline) {
  const ImVec2 p[4] = {{at.x, at.y - r}, {at.x + r, at.y}, {at.x, at.y + r}, {at.x - r, at.y}};
  if (fill != 0) dl->AddConvexPolyFilled(p, 4, fill);
  dl->AddPolyline(p, 4, outline, ImDrawFlags_Closed, 1.0f);
}

// The literals use ImGui's default packing, alpha in the highest byte and red in the lowest. A
// value that matches no case gets the opaque white at the end.
ImU32 KeyFill(KeyInterpolation interpolation) {
  switch (interpolation) {
    case KeyInterpolation::kSmooth:
      return 0xFFE6DEDC;
    case KeyInterpolation::kLinear:
      return 0xFF8CC86E;
    case KeyInterpolation::kConstant:
      return 0xFF5A82EB;
  }
  return 0xFFFFFFFF;
}

// The first key of a sorted track at or after `t`: keys before the view are skipped.
template <typename Key>
std::size_t FirstFrom(const std::vector<Key>& keys, double t) {
  // Returns keys.size() when every key lies before `t`, so the result must be checked before it is
  // used as an index.
  return static_cast<std::size_t>(
      std::lower_bound(
          keys.begin(), keys.end(), t, [](const Key& k, double time) { return k.t < time; }) -
      keys.begin());
}

// The common form that transform, aim and scalar keys are reduced to, so that DrawKeyRow needs one
// drawing path. `v` stays 0 for keys that are not scalar.
struct KeyView {
  double t;
  KeyInterpolation i;
  double v;
};

// Returns the keys in t0..t1 plus one neighbour on each side, so that lines crossing the view's
// edges are still drawn. With keys at 0, 1, 2, 3, 4 and a view of 1.5 to 2.5, the search finds the
// key at 2, steps back to 1 and stops after adding 3. A view past the last key yields that key
// alone.
template <typename Key>
std::vector<KeyView> VisibleKeys(const std::vector<Key>& keys, double t0, double t1) {
  std::vector<KeyView> out;
  std::size_t first = FirstFrom(keys, t0);
  if (first > 0) --first;  // the segment coming into the view
  for (std::size_t k = first; k < keys.size(); ++k) {
    double v = 0.0;
    // This has to be decided at compile time: an aim key's value is a target and not a number, so
    // the assignment would not compile for it.
    if constexpr (std::is_same_v<Key, ScalarKey>) v = keys[k].v;
    out.push_back(KeyView{keys[k].t, keys[k].i, v});
    if (keys[k].t > t1) break;  // the segment leaving the view
  }
  return out;
}

}  // namespace

// Draws the clips in list order, so a later clip covers an earlier one where they meet. Each clip
// gets its body, then the shading and curves of its overlap with the clip just before it in the
// list, then the outline and label on top.
void ComposeTimelineWindow::DrawClips(const Canvas& c, const TimelineRow& row) const {
  const Entity& entity = *row.entity;
  if (!entity.animation) return;
  ImDrawList* dl = c.draw_list;
  const Eigen::Vector3d colour = entity.character && entity.character->color
                                     ? *entity.character->color
                                     : Eigen::Vector3d(0.5, 0.6, 0.8);
  const float y0 = row.top + 2.0f;
  const float y1 = row.top + row.height - 2.0f;
  const float ym = row.top + row.height / 2.0f;
  const auto notes = c.state->notes.find(entity.id);
  const auto& clips = *entity.animation;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const ClipInstance& clip = clips[k];
    const bool span = ClipHasSpan(clip);
    const float x0 = c.Px(clip.start);
    // At least 2 px wide, so that a very short clip or one without a span stays visible: a clip
    // without a span at pixel 100 is drawn from 100 to 102.
    const float x1 = std::max(span ? c.Px(ClipEnd(clip)) : x0, x0 + 2.0f);
    if (x0 > c.right || x1 < c.left) continue;
    const bool problem =
        !span || (notes != c.state->notes.end() && notes->second.clips.count(clip.id) != 0);
    dl->AddRectFilled(
        ImVec2(x0, y0), ImVec2(x1, y1), problem ? 0xC83C3C6E : Rgb(colour, 0.6, 0.95f), 3.0f);
    // A clip without a span has no real end to blend from or to, so both neighbours must have one.
    // The previous clip is read from the list and not from what was drawn, so the overlap still
    // shows when that clip lies outside the view.
    if (k > 0 && span && ClipHasSpan(clips[k - 1])) {
      const double prev_end = ClipEnd(clips[k - 1]);
      if (clip.start < prev_end) {
        // The overlap stops at whichever clip ends first. After a clip over 0..4, a clip over 3..8
        // overlaps it in 3..4, and one over 3..3.5 in 3..3.5.
        const float xb = std::min(c.Px(std::min(ClipEnd(clip), prev_end)), x1);
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(xb, y1), 0x46000000);
        // The curves are scaled to the previous clip's end and not to the overlap's. A clip over
        // 3..3.5 inside one that ends at 4 therefore stops at u = 0.5, with the curves only
        // halfway.
        const float xe = c.Px(prev_end);
        const float yt = row.top + 4.0f;
        const float yb = row.top + row.height - 4.0f;
        const float h = row.height - 8.0f;
        ImVec2 out[25];
        ImVec2 in[25];
        // 24 steps need 25 points; the array sizes and the counts given to AddPolyline must change
        // together with this.
        for (int i = 0; i <= 24; ++i) {
          const float x = x0 + (xb - x0) * static_cast<float>(i) / 24.0f;
          // Two different times can land on the same pixel when zoomed out; the test avoids a
          // division by zero then.
          const float u = x0 < xe ? std::clamp((x - x0) / (xe - x0), 0.0f, 1.0f) : 1.0f;
          // Smoothstep: flat at both ends, with u = 0.25 giving 0.156 and u = 0.5 giving 0.5.
          // Because y grows downwards, `out` falls from top to bottom while `in` rises as its
          // mirror image.
          const float s = u * u * (3.0f - 2.0f * u);
          out[i] = ImVec2(x, yt + s * h);
          in[i] = ImVec2(x, yb - s * h);
        }
        dl->AddPolyline(out, 25, 0x82FFFFFF, ImDrawFlags_None, 1.5f);
        dl->AddPolyline(in, 25, 0xF0FFFFFF, ImDrawFlags_None, 1.5f);
      }
    }
    const bool selected = selection_.kind == TimelineSelection::Kind::Clip &&
                          selection_.entity == entity.id && selection_.clip == clip.id;
    if (selected) {
      dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), 0xF0FFFFFF, 3.0f, 0, 2.0f);
    } else {
      dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), Rgb(colour, 0.9, 1.0f), 3.0f);
    }
    std::string label = ClipSourceLabel(clip.source);
    if (problem) label = std::string(kIconTriangleExclamation.utf8) + " " + label;
    // A label longer than the clip's part in view is shortened to it (the tooltip names the
    // clip whole); a clip too short for even the ellipsis shows none.
    const float lx = std::max(c.left, x0);
    // The width left for text in the visible part, less an inset on both sides. A clip over pixels
    // 50..180 with the view starting at 100 has 180 - 100 - 12 = 68 px. It goes negative for tiny
    // clips, and the width test below then draws no text.
    const float room = std::min(x1, c.right) - lx - 2.0f * kClipLabelInset_px;
    const std::string shown = ElideText(label, room);
    if (ImGui::CalcTextSize(shown.c_str()).x <= room) {
      dl->PushClipRect(ImVec2(lx, y0), ImVec2(x1, y1), true);
      dl->AddText(ImVec2(lx + kClipLabelInset_px, ym - c.fs / 2.0f), 0xEBFFFFFF, shown.c_str());
      dl->PopClipRect();
    }
  }
}

// `clip` must be a reference into this entity's own animation list, which must exist: the clip
// before it is found by comparing addresses, so a copy would lose the blend line.
void ComposeTimelineWindow::ClipTooltip(const Canvas& c,
                                        const TimelineRow& row,
                                        const ClipInstance& clip) const {
  const Entity& entity = *row.entity;
  std::string text = ClipSourceLabel(clip.source);
  text += "\n" + FormatSeconds(clip.start) + " - " + FormatSeconds(ClipEnd(clip));
  text += std::string("\n") + Translate("Root") + ": " +
          Translate(clip.root == RootMode::kWorld ? "As captured" : "Continue");
  const auto& clips = *entity.animation;
  for (std::size_t k = 1; k < clips.size(); ++k) {
    if (&clips[k] != &clip) continue;
    const double prev_end = ClipEnd(clips[k - 1]);
    if (clip.start < prev_end) {
      char line[96];
      // The translated text is itself the format string, so every translation has to keep exactly
      // one floating-point conversion. For clips over 0..4 and 3..8 the value is min(8, 4) - 3 =
      // 1.00 s.
      std::snprintf(line,
                    sizeof(line),
                    Translate("Blends from the clip before over %.2f s"),
                    std::min(ClipEnd(clip), prev_end) - clip.start);
      text += std::string("\n") + line;
    }
  }
  const auto notes = c.state->notes.find(entity.id);
  if (notes != c.state->notes.end()) {
    const auto note = notes->second.clips.find(clip.id);
    if (note != notes->second.clips.end()) text += "\n" + note->second;
  }
  // Passed through "%s" because labels and notes may contain percent signs, which would otherwise
  // be read as conversions.
  ImGui::SetTooltip("%s", text.c_str());
}

// Paints from back to front: hidden stretches, segments, key diamonds and last the override
// marker, so that the diamonds sit on top of the lines.
void ComposeTimelineWindow::DrawKeyRow(const Canvas& c, const TimelineRow& row) const {
  const Entity& entity = *row.entity;
  ImDrawList* dl = c.draw_list;
  const float y0 = row.top + 2.0f;
  const float y1 = row.top + row.height - 2.0f;
  const float ym = row.top + row.height / 2.0f;
  // The view counts in frames while keys are in seconds, hence the division: at 30 fps, frame 45
  // is 1.5 s.
  const double t0 = view_.ToTime(c.left) / fps_;
  const double t1 = view_.ToTime(c.right) / fps_;
  std::vector<KeyView> keys;
  if (row.kind == TimelineRowKind::Transform) {
    keys = VisibleKeys(entity.keys.transform, t0, t1);
  } else if (row.kind == TimelineRowKind::Aim) {
    keys = VisibleKeys(entity.keys.aim, t0, t1);
  } else {
    keys = VisibleKeys(entity.keys.Track(RowChannel(row.kind)), t0, t1);
  }
  if (row.kind == TimelineRowKind::Visibility) {
    // The hidden stretches need the whole track: the first key shades everything before it.
    const auto& track = entity.keys.visible;
    for (std::size_t k = 0; k < track.size(); ++k) {
      // Values below 0.5 and NaN count as hidden, and 0.5 itself as shown. KeyTooltip's `>= 0.5`
      // test gives the same answer for NaN, so the two must be changed together.
      if (!(track[k].v < 0.5) && !std::isnan(track[k].v)) continue;
      // A hidden stretch runs to the next key, or to the view's edge after the last one. Keys 1,
      // 0, 1 at 2, 5 and 7 s shade 5..7 s.
      const float xa = k == 0 ? c.left : c.Px(track[k].t);
      const float xb = k + 1 < track.size() ? c.Px(track[k + 1].t) : c.right;
      const float a = std::max(c.left, xa);
      const float b = std::min(c.right, xb);
      if (a < b) dl->AddRectFilled(ImVec2(a, y0), ImVec2(b, y1), 0x46000000);
    }
  }
  // Each segment takes its style from the key at its left end. Writing the bound as k + 1 keeps an
  // empty list from wrapping around below zero.
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const float xa = c.Px(keys[k].t);
    const float xb = c.Px(keys[k + 1].t);
    if (keys[k].i == KeyInterpolation::kConstant) {
      dl->AddLine(ImVec2(xa, ym), ImVec2(xb, ym), ImGui::GetColorU32(ImGuiCol_TextDisabled));
    } else {
      dl->AddLine(ImVec2(xa, ym), ImVec2(xb, ym), ImGui::GetColorU32(ImGuiCol_Text, 0.35f), 2.0f);
    }
  }
  const bool selected_row = selection_.kind == TimelineSelection::Kind::Key &&
                            selection_.entity == entity.id && selection_.row_kind == row.kind;
  for (const KeyView& key : keys) {
    const ImVec2 at(c.Px(key.t), ym);
    // The selection remembers a time and not an index, so the key is matched to within half a
    // frame, about 0.017 s at 30 fps.
    if (selected_row && std::fabs(selection_.key_time - key.t) < 0.5 / fps_) {
      Diamond(dl, at, 6.5f, Accent(), 0xF0FFFFFF);
    } else {
      Diamond(dl, at, 5.0f, KeyFill(key.i), 0xDC000000);
    }
  }
  // Marks the entity's override at the current time with a hollow diamond, on every key row but
  // Aim.
  if (row.kind != TimelineRowKind::Aim && session_->HasOverride(entity.id)) {
    Diamond(dl, ImVec2(c.Px(c.state->time), ym), 5.0f, 0, 0xFF3CA0F0);
  }
}

// Merges the key times of all the listed tracks into one row of diamonds. Sorting must come first,
// since std::unique drops only adjacent equal times: transform keys at 0 and 1 with focal keys at
// 1 and 2 give 0, 1, 2. A new track has to be added here to show up in the summary.
void ComposeTimelineWindow::DrawKeySummary(const Canvas& c, const TimelineRow& row) const {
  const EntityKeys& keys = row.entity->keys;
  std::vector<double> times;
  for (const auto& k : keys.transform) times.push_back(k.t);
  for (const auto& k : keys.aim) times.push_back(k.t);
  for (const auto* track :
       {&keys.focal_mm, &keys.visible, &keys.intensity, &keys.pan_deg, &keys.tilt_deg}) {
    for (const auto& k : *track) times.push_back(k.t);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // Widened by 4 px, just over the diamond's 3.5 px radius, so that a key slightly outside the
  // view still shows its visible half.
  const double t0 = view_.ToTime(c.left - 4.0f) / fps_;
  const double t1 = view_.ToTime(c.right + 4.0f) / fps_;
  const ImU32 fill = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  for (auto it = std::lower_bound(times.begin(), times.end(), t0); it != times.end() && *it <= t1;
       ++it) {
    Diamond(c.draw_list, ImVec2(c.Px(*it), row.top + row.height - 6.0f), 3.5f, fill, 0xC8000000);
  }
}

// `index` must be below KeyCount for the same row kind; the tracks are indexed without a check.
// Text beyond the buffer is cut off by snprintf.
void ComposeTimelineWindow::KeyTooltip(const Canvas& c,
                                       const TimelineRow& row,
                                       std::size_t index) const {
  const EntityKeys& keys = row.entity->keys;
  const double t = KeyTimeAt(keys, row.kind, index);
  const std::string when = FormatSeconds(t);
  char text[512];
  switch (row.kind) {
    case TimelineRowKind::Transform:
      std::snprintf(text,
                    sizeof(text),
                    "%s  (%s)",
                    when.c_str(),
                    Translate(InterpolationName(keys.transform[index].i)));
      break;
    case TimelineRowKind::Aim: {
      const AimKey& key = keys.aim[index];
      const Entity* target = c.document->FindEntity(key.v.entity);
      // A target that is no longer in the document is shown by its id.
      std::string name = target != nullptr ? target->name : key.v.entity;
      if (!key.v.joint.empty()) name += " \u00B7 " + key.v.joint;
      std::snprintf(text,
                    sizeof(text),
                    "%s  %s  (%s)",
                    when.c_str(),
                    name.c_str(),
                    Translate(InterpolationName(key.i)));
      break;
    }
    case TimelineRowKind::Visibility: {
      const ScalarKey& key = keys.visible[index];
      std::snprintf(
          text, sizeof(text), "%s  %s", when.c_str(), Translate(key.v >= 0.5 ? "Shown" : "Hidden"));
      break;
    }
    // The remaining scalar rows. Pan and Tilt keep the defaults of one decimal and a degree sign,
    // so 12.34 reads 12.3°, while Intensity shows two decimals without a unit.
    default: {
      const ScalarKey& key = keys.Track(RowChannel(row.kind))[index];
      int decimals = 1;
      const char* unit = "\u00B0";
      if (row.kind == TimelineRowKind::FocalLength) unit = " mm";
      if (row.kind == TimelineRowKind::Intensity) {
        decimals = 2;
        unit = "";
      }
      std::snprintf(text,
                    sizeof(text),
                    "%s  %.*f%s  (%s)",
                    when.c_str(),
                    decimals,
                    key.v,
                    unit,
                    Translate(InterpolationName(key.i)));
      break;
    }
  }
  ImGui::SetTooltip("%s", text);
}

void ComposeTimelineWindow::DrawShotsRow(const Canvas& c, const TimelineRow& row) const {
  const CompositionDocument& document = *c.document;
  ImDrawList* dl = c.draw_list;
  const float y0 = row.top + 2.0f;
  const float y1 = row.top + row.height - 2.0f;
  const float ym = row.top + row.height / 2.0f;
  // The active camera's band covers the time before the first shot, or the whole range when there
  // are no shots. With a range of 0..10 and a first shot at 3 it spans 0..3; a first shot at or
  // before the range's start leaves no band.
  const double a = document.shots.empty() ? document.range_end : document.shots.front().start;
  const Entity* active =
      document.active_camera.empty() ? nullptr : document.FindEntity(document.active_camera);
  if (active != nullptr && a > document.range_start) {
    const float xs = c.Px(document.range_start);
    const float xa = c.Px(a);
    dl->AddRectFilled(ImVec2(xs, y0), ImVec2(xa, y1), 0x328C7D78, 3.0f);
    dl->PushClipRect(ImVec2(xs, y0), ImVec2(xa, y1), true);
    const std::string label = std::string(kIconVideo.utf8) + "  " + active->name;
    dl->AddText(ImVec2(xs + 6.0f, ym - c.fs / 2.0f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled),
                label.c_str());
    dl->PopClipRect();
  }
  const auto& shots = document.shots;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    // A shot lasts until the next one starts, and the last until the range's end. A last shot
    // starting beyond that end gets zero length instead of a negative one and shows as a 2 px
    // sliver.
    const double end =
        i + 1 < shots.size() ? shots[i + 1].start : std::max(shots[i].start, document.range_end);
    const float x0 = c.Px(shots[i].start);
    const float x1 = std::max(c.Px(end), x0 + 2.0f);
    if (x0 > c.right || x1 < c.left) continue;
    // Alternating shades keep neighbouring shots apart, as they touch without a gap.
    dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), i % 2 == 0 ? 0xC8AA6E46 : 0xC8915C3C, 3.0f);
    if (selection_.kind == TimelineSelection::Kind::Shot && selection_.shot_index == i) {
      dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), 0xF0FFFFFF, 3.0f, 0, 2.0f);
    }
    dl->AddLine(ImVec2(x0, y0), ImVec2(x0, y1), 0xF0FFFFFF, 2.0f);
    const Entity* camera = document.FindEntity(shots[i].camera);
    char label[160];
    // Shots are numbered from 1 here, while the selection compares the zero-based index. A long
    // camera name is cut at the buffer's size.
    std::snprintf(label,
                  sizeof(label),
                  "%s  %zu  %s",
                  kIconFilm.utf8,
                  i + 1,
                  camera != nullptr ? camera->name.c_str() : Translate("(no camera)"));
    dl->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y1), true);
    dl->AddText(ImVec2(x0 + 6.0f, ym - c.fs / 2.0f), 0xEBFFFFFF, label);
    dl->PopClipRect();
  }
}

}  // namespace quorvel
