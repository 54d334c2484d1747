/*
 * Turns a composition into the Timeline's stacked rows and answers questions about the keys behind
 * a row. The builder follows the accepted parent links depth first and hands out vertical
 * positions as it goes, so the order of its steps is the order on screen. Rows point into the
 * document's entities and must not outlive them or a change to that list. The key helpers choose a
 * track from the row kind, and snapping measures in pixels so that its reach stays the same at any
 * zoom.
 */
#include "ui/compose/TimelineRows.h"

#include "compose/document/CompositionValidation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace quorvel {

// Every kind without a case of its own falls back to visibility, Transform and Aim included, so
// callers must handle those two first, as KeyTimeAt and KeyCount do.
KeyChannel RowChannel(TimelineRowKind kind) {
  switch (kind) {
    case TimelineRowKind::FocalLength:
      return KeyChannel::kFocalLength;
    case TimelineRowKind::Intensity:
      return KeyChannel::kIntensity;
    case TimelineRowKind::Pan:
      return KeyChannel::kPan;
    case TimelineRowKind::Tilt:
      return KeyChannel::kTilt;
    default:
      return KeyChannel::kVisibility;
  }
}

// Depends on the enumerators' order: a new key row kind must be declared between Transform and
// Tilt.
bool IsKeyRow(TimelineRowKind kind) {
  return kind >= TimelineRowKind::Transform && kind <= TimelineRowKind::Tilt;
}

std::vector<TimelineRow> BuildTimelineRows(const CompositionDocument& document,
                                           float top,
                                           float frame_height,
                                           std::set<std::string>& expanded,
                                           std::set<std::string>& auto_expanded) {
  return BuildTimelineRows(
      document, ValidateComposition(document), top, frame_height, expanded, auto_expanded);
}

std::vector<TimelineRow> BuildTimelineRows(const CompositionDocument& document,
                                           const CompositionCheck& check,
                                           float top,
                                           float frame_height,
                                           std::set<std::string>& expanded,
                                           std::set<std::string>& auto_expanded) {
  // Rounded to keep rows on whole pixels. A frame height of 20 gives 24 for Shots and 26 for a
  // header, so with `top` at 100 the first entity starts at 124.
  const float shots_height = std::round(1.2f * frame_height);
  const float header_height = std::round(1.3f * frame_height);
  std::vector<TimelineRow> rows;
  float y = top;
  auto add = [&](TimelineRowKind kind, const Entity* entity, int depth, float height) {
    rows.push_back(TimelineRow{kind, entity, depth, y, height});
    y += height;
  };
  add(TimelineRowKind::Shots, nullptr, 0, shots_height);

  // The accepted parent links, by the index of the first entity of each id.
  const std::size_t count = document.entities.size();
  std::unordered_map<std::string, std::size_t> first_of_id;
  for (std::size_t i = 0; i < count; ++i) first_of_id.emplace(document.entities[i].id, i);
  std::vector<bool> has_parent(count, false);
  std::vector<std::vector<std::size_t>> children(count);
  std::vector<std::pair<std::size_t, std::size_t>> links;  // child, parent
  // `order` and `parents` run in parallel, by the same index. An entity whose link is skipped
  // below is listed as a root.
  for (std::size_t k = 0; k < check.order.size(); ++k) {
    if (!check.parents[k]) continue;
    const auto child = first_of_id.find(check.order[k]);
    const auto parent = first_of_id.find(check.parents[k]->entity);
    if (child == first_of_id.end() || parent == first_of_id.end()) continue;
    // A joint of an entity without a character is no place to hang from.
    if (!check.parents[k]->joint.empty() && !document.entities[parent->second].character) {
      continue;
    }
    links.emplace_back(child->second, parent->second);
  }
  // Children in document order.
  std::sort(links.begin(), links.end());
  for (const auto& [child, parent] : links) {
    has_parent[child] = true;
    children[parent].push_back(child);
  }

  std::vector<bool> visited(count, false);
  std::vector<std::pair<std::size_t, int>> stack;
  auto visit = [&](std::size_t root) {
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      const auto [index, depth] = stack.back();
      stack.pop_back();
      // An entity can be put on the stack more than once; this gives it a single set of rows and
      // ends the walk even if links form a loop.
      if (visited[index]) continue;
      visited[index] = true;
      const Entity& entity = document.entities[index];
      // Opens a camera only the first time its id is seen. The insert fails on later builds, so a
      // camera that was collapsed since stays collapsed, provided the caller keeps both sets
      // between calls.
      if (entity.camera && auto_expanded.insert(entity.id).second) expanded.insert(entity.id);
      add(TimelineRowKind::Entity, &entity, depth, header_height);
      if (expanded.count(entity.id) != 0) {
        const int d = depth + 1;
        add(TimelineRowKind::Transform, &entity, d, frame_height);
        if (entity.aim) add(TimelineRowKind::Aim, &entity, d, frame_height);
        if (entity.camera) {
          add(TimelineRowKind::FocalLength, &entity, d, frame_height);
          if (!entity.keys.pan_deg.empty()) add(TimelineRowKind::Pan, &entity, d, frame_height);
          if (!entity.keys.tilt_deg.empty()) add(TimelineRowKind::Tilt, &entity, d, frame_height);
        }
        if (entity.light) add(TimelineRowKind::Intensity, &entity, d, frame_height);
        add(TimelineRowKind::Visibility, &entity, d, frame_height);
      }
      // Reversed, so that the first child comes off the stack first.
      for (auto it = children[index].rbegin(); it != children[index].rend(); ++it) {
        // Children are added whether or not the parent is expanded: collapsing hides an entity's
        // key rows, not its children.
        stack.emplace_back(*it, depth + 1);
      }
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!has_parent[i]) visit(i);
  }
  // Picks up entities that no root leads to. If A and B were each other's parent, neither would be
  // a root; A is then listed at depth 0 with B below it. Those already listed are skipped.
  for (std::size_t i = 0; i < count; ++i) visit(i);
  return rows;
}

const char* InterpolationName(KeyInterpolation interpolation) {
  switch (interpolation) {
    case KeyInterpolation::kSmooth:
      return "Smooth";
    case KeyInterpolation::kLinear:
      return "Linear";
    case KeyInterpolation::kConstant:
      return "Constant";
  }
  return "";
}

// Rounds to two decimals and trims trailing zeros: 1.5 gives "1.5s" and 2 gives "2s". The zeros of
// 10 survive because trimming stops at the decimal point, which goes last.
std::string FormatSeconds(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.2f", seconds);
  std::string text = buffer;
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + "s";
}

namespace {

template <typename Key>
double TimeOf(const std::vector<Key>& keys, std::size_t index) {
  return keys[index].t;
}

}  // namespace

// `index` must be below KeyCount for the same kind; nothing here checks it.
double KeyTimeAt(const EntityKeys& keys, TimelineRowKind kind, std::size_t index) {
  if (kind == TimelineRowKind::Transform) return TimeOf(keys.transform, index);
  if (kind == TimelineRowKind::Aim) return TimeOf(keys.aim, index);
  return TimeOf(keys.Track(RowChannel(kind)), index);
}

std::size_t KeyCount(const EntityKeys& keys, TimelineRowKind kind) {
  if (kind == TimelineRowKind::Transform) return keys.transform.size();
  if (kind == TimelineRowKind::Aim) return keys.aim.size();
  return keys.Track(RowChannel(kind)).size();
}

// Returns the candidate nearest to `t` on screen, or `t` itself when none is less than 8 px away.
// With `t` at pixel 200, the playhead at 206 and the range start at 203, the range start wins.
double SnapTime(const TimelineView& view,
                double fps,
                const SnapMarks& marks,
                double t,
                std::span<const double> extra) {
  const float x = view.ToPixel(fps * t);
  double best = t;
  float best_distance = 8.0f;
  auto consider = [&](double candidate) {
    const float distance = std::fabs(view.ToPixel(fps * candidate) - x);
    // The strict comparison lets the earlier candidate win a tie, the playhead before the others,
    // and ignores a distance that is NaN.
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  };
  consider(marks.playhead);
  consider(marks.range_start);
  consider(marks.range_end);
  for (double candidate : extra) consider(candidate);
  return best;
}

}  // namespace quorvel
