// The composition timeline's rows and time helpers: the kinds of rows, what the user picked on
// the canvas, the row list laid out from the entity tree, the seconds label, snapping of dragged
// times and the time of a key of a row's track.
//
// Thread safety: plain values and pure functions (BuildTimelineRows updates the sets it is
// given); GUI thread in practice.
#pragma once

#include "compose/document/CompositionDocument.h"
#include "compose/document/CompositionValidation.h"
#include "compose/document/KeyChannel.h"
#include "ui/postprocess/TimelineView.h"

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

enum class TimelineRowKind : int {
  Shots = 0,
  Entity = 1,
  Transform = 2,
  Aim = 3,
  FocalLength = 4,
  Intensity = 5,
  Visibility = 6,
  Pan = 7,
  Tilt = 8
};

struct TimelineSelection {
  enum class Kind : int { None = 0, Clip = 1, Key = 2, Shot = 3 };
  Kind kind = Kind::None;
  std::string entity;
  std::string clip;
  TimelineRowKind row_kind = TimelineRowKind::Transform;
  double key_time = 0.0;
  std::size_t shot_index = 0;

  void Reset() { *this = TimelineSelection{}; }
};

struct TimelineRow {
  TimelineRowKind kind = TimelineRowKind::Shots;
  // Null for the Shots row; points into the document the rows were built from.
  const Entity* entity = nullptr;
  int depth = 0;
  float top = 0.0f;
  float height = 0.0f;
};

// The scalar channel a key row stands for; visibility for every kind that is not a scalar row.
KeyChannel RowChannel(TimelineRowKind kind);
// Whether the row shows a key track (Transform to Tilt).
bool IsKeyRow(TimelineRowKind kind);

// The Shots row, then every entity (roots in document order, each followed by its key rows when
// expanded and then by its children) from `top` down. The tree is the one evaluation uses: the
// parent links ValidateComposition accepts, so members of a parent cycle are roots, and so are
// entities hanging from a joint of an entity that is not a character. A camera seen for the first
// time is expanded once. Walked with an explicit stack: chains of any depth.
std::vector<TimelineRow> BuildTimelineRows(const CompositionDocument& document,
                                           float top,
                                           float frame_height,
                                           std::set<std::string>& expanded,
                                           std::set<std::string>& auto_expanded);
// The same with the document's check already made (ValidateComposition of `document`).
std::vector<TimelineRow> BuildTimelineRows(const CompositionDocument& document,
                                           const CompositionCheck& check,
                                           float top,
                                           float frame_height,
                                           std::set<std::string>& expanded,
                                           std::set<std::string>& auto_expanded);

// "Smooth", "Linear" or "Constant" (untranslated); empty for another value.
const char* InterpolationName(KeyInterpolation interpolation);

// "%.2f" without trailing zeros (and then without a trailing point), followed by "s".
std::string FormatSeconds(double seconds);

// The time of key `index` of the row kind's track; the index must exist.
double KeyTimeAt(const EntityKeys& keys, TimelineRowKind kind, std::size_t index);
// The number of keys of the row kind's track.
std::size_t KeyCount(const EntityKeys& keys, TimelineRowKind kind);

// What a dragged time snaps to: the playhead, the range start, the range end and then the
// extra times, the first candidate strictly closer than any before it and than 8 px on `view`
// (at `fps` frames a second); `t` itself when none is.
struct SnapMarks {
  double playhead = 0.0;
  double range_start = 0.0;
  double range_end = 0.0;
};
double SnapTime(const TimelineView& view,
                double fps,
                const SnapMarks& marks,
                double t,
                std::span<const double> extra);

}  // namespace quorvel
