// A take's edits: hand-shape sections on one track per hand, laid over the take's character
// animation without changing it, and an optional used range to which playback and export are
// cut. The document counts in animation frames; its file counts in milliseconds
// (EditDocumentJson.h). The small pure helpers here (finding, ordering, the used frames and a
// section's blend weight) are shared by the edits file, the edit applier, the sequencer and the
// composition.
//
// Thread safety: plain values; every thread works on its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// The shape of a section's fade.
enum class EditCurve : std::int32_t {
  kSmooth = 0,  // smoothstep of the linear weight
  kLinear = 1,
};

enum class EditTrackKind {
  kHandShape,  // written "hand_shape"
};

// A section that holds a hand in a hand-shape preset ("fist", "open", ...). A name no preset
// carries is kept and has no effect.
struct HandShapePayload {
  std::string shape;
};

using EditPayload = std::variant<HandShapePayload>;

struct EditSection {
  std::uint64_t id = 0;
  std::int32_t start = 0;     // first frame
  std::int32_t end = 0;       // one past the last frame; end > start
  std::int32_t ease_in = 0;   // frames of fade-in, never negative
  std::int32_t ease_out = 0;  // frames of fade-out, never negative
  EditCurve curve = EditCurve::kSmooth;
  EditPayload payload;
};

struct EditTrack {
  std::uint64_t id = 0;  // unique among all tracks and sections of the document
  EditTrackKind kind = EditTrackKind::kHandShape;
  std::string target;   // "left" or "right"; any other value is kept but never applied
  bool enabled = true;  // a disabled (muted) track is not applied
  bool locked = false;  // kept with the document; applying ignores it
  std::vector<EditSection> sections;  // ordered by start (SortSections)
};

// The frames playback and export use: [start, end).
struct EditRange {
  std::int32_t start = 0;
  std::int32_t end = 0;
};

struct EditDocument {
  std::vector<EditTrack> tracks;
  std::optional<EditRange> used_range;
  // The id the next new track or section takes (the creator increments it).
  std::uint64_t next_id = 1;

  // The first section with that id, tracks and sections searched in order, with its track;
  // a pair of nulls when none has it.
  std::pair<EditTrack*, EditSection*> FindSection(std::uint64_t id);
  std::pair<const EditTrack*, const EditSection*> FindSection(std::uint64_t id) const;

  // Stable-sorts every track's sections by start; equal starts keep their order.
  void SortSections();

  // (first, end) of the frames used out of `frame_count`: [0, max(n, 0)) without a used range
  // or when n <= 0; otherwise the range clamped into the animation and at least one frame
  // long, so first < end <= n.
  std::pair<std::int32_t, std::int32_t> UsedFrames(std::int32_t frame_count) const;
};

// The first track with that id, or null.
EditTrack* FindTrack(std::vector<EditTrack>& tracks, std::uint64_t id);
const EditTrack* FindTrack(const std::vector<EditTrack>& tracks, std::uint64_t id);

// The weight in [0, 1] of `section` at `frame`, given the sections before and after it in its
// track (null at the ends): 0 outside [start, end); a fade-in over ease_in frames, or over the
// whole overlap with the previous section when that is longer; a fade-out over ease_out frames
// unless the next section starts inside this one; the first frame of a fade already weighs
// 1 / (length + 1). Linear sections give the ramp itself, smooth ones its smoothstep.
double SectionWeight(const EditSection& section,
                     const EditSection* previous,
                     const EditSection* next,
                     std::int32_t frame);

}  // namespace quorvel
