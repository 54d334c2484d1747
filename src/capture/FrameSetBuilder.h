// How the input buffer picks one frame per camera for a synchronised frame set, as pure
// functions over snapshots of the cameras' queues (per camera the capture times of its queued
// frames, oldest first). Camera 0 is the master: its second-oldest frame sets the set's time;
// every other camera contributes its frame nearest that time, which must lie within one frame
// period of it unless the set is a preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

using QueueTimes = std::vector<std::vector<std::int64_t>>;

// Every camera holds at least 2 frames and the master's second-oldest frame is newer than the
// one used last (a master frame never serves two sets).
bool IsFrameSetReady(const QueueTimes& queues, std::int64_t last_master_time_ms);

struct FrameChoice {
  std::int64_t master_time_ms = 0;
  // Between the master's two oldest frames, clamped to [10, 200]; 33 when not positive.
  std::int64_t period_ms = 33;
  bool in_sync = true;
  // Per camera the index of its chosen queue entry; stops at the first camera out of sync.
  std::vector<std::size_t> entries;
};

// The choice for a ready snapshot (see IsFrameSetReady). On a tie the older frame wins; a
// distance of exactly one period is accepted; with `preview` every nearest frame is accepted.
FrameChoice ChooseFrames(const QueueTimes& queues, bool preview);

// Counts one dropped set into `dropped`; returns the warning to log for the 1st, 31st, 61st ...
// drop, none otherwise.
std::optional<std::string> CountDroppedSet(std::uint64_t& dropped, std::int64_t period_ms);

}  // namespace quorvel
