// Edit documents for the Sequencer's tests: a document with a left-hand and a right-hand track,
// sections built in one call, and member-wise comparison of documents.
#pragma once

#include "takes/EditDocument.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::testing {

// Tracks "left" (id 1) and "right" (id 2), no sections, next id 3.
inline EditDocument TwoHandDocument() {
  EditDocument document;
  EditTrack left;
  left.id = 1;
  left.target = "left";
  EditTrack right;
  right.id = 2;
  right.target = "right";
  document.tracks = {left, right};
  document.next_id = 3;
  return document;
}

inline EditSection MakeSection(std::uint64_t id,
                               std::int32_t start,
                               std::int32_t end,
                               std::int32_t ease_in = 0,
                               std::int32_t ease_out = 0,
                               const std::string& shape = "fist") {
  EditSection section;
  section.id = id;
  section.start = start;
  section.end = end;
  section.ease_in = ease_in;
  section.ease_out = ease_out;
  section.payload = HandShapePayload{shape};
  return section;
}

inline bool SameSections(const EditSection& a, const EditSection& b) {
  return a.id == b.id && a.start == b.start && a.end == b.end && a.ease_in == b.ease_in &&
         a.ease_out == b.ease_out && a.curve == b.curve &&
         std::get<HandShapePayload>(a.payload).shape == std::get<HandShapePayload>(b.payload).shape;
}

// The sections of a track by start, then id: sections that start together may change places
// when an undo sorts the track again.
inline std::vector<EditSection> Ordered(std::vector<EditSection> sections) {
  std::sort(sections.begin(), sections.end(), [](const EditSection& a, const EditSection& b) {
    return a.start != b.start ? a.start < b.start : a.id < b.id;
  });
  return sections;
}

// Equal tracks, sections and used range; the next id is left out, as undo keeps ids taken.
inline bool SameEdits(const EditDocument& a, const EditDocument& b) {
  if (a.tracks.size() != b.tracks.size()) return false;
  for (std::size_t t = 0; t < a.tracks.size(); ++t) {
    EditTrack x = a.tracks[t];
    EditTrack y = b.tracks[t];
    x.sections = Ordered(x.sections);
    y.sections = Ordered(y.sections);
    if (x.id != y.id || x.target != y.target || x.enabled != y.enabled || x.locked != y.locked ||
        x.sections.size() != y.sections.size()) {
      return false;
    }
    for (std::size_t s = 0; s < x.sections.size(); ++s) {
      if (!SameSections(x.sections[s], y.sections[s])) return false;
    }
  }
  if (a.used_range.has_value() != b.used_range.has_value()) return false;
  return !a.used_range ||
         (a.used_range->start == b.used_range->start && a.used_range->end == b.used_range->end);
}

}  // namespace quorvel::testing
