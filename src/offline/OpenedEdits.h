// The edits of the take open in the post-process workspace, published for the sequencer: the
// primary actor's edits and frame clock, and those of every further actor on show. A new
// generation tells the sequencer that a new take (or a reopen) replaced what it edits.
//
// Thread safety: a plain value; shared between threads only as a pointer to a constant record.
#pragma once

#include "takes/EditDocument.h"
#include "takes/FrameTimes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// One further actor's edits.
struct OpenedEditsEntry {
  // The actor's results folder: the key its edits are sent back with.
  std::string key;
  // The actor's name.
  std::string label;
  EditDocument edits;
  FrameTimes times;
};

struct OpenedEdits {
  // Counts the edits published by the controller, from 1.
  std::uint64_t generation = 0;
  // The primary actor's results folder and live-capture file.
  std::string key;
  std::string live_file;
  EditDocument edits;
  FrameTimes times;
  // The primary actor's name when further actors are shown, else empty.
  std::string label;
  std::vector<OpenedEditsEntry> others;
  // When the open began reading the actors' edits files: a write of one of them that landed
  // after this may be missing from these edits (the writer's own copy is then the newer one).
  std::chrono::steady_clock::time_point read_at{};
};

}  // namespace quorvel
