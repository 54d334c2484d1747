// The per-actor part of a frame of live capture: what the triangulation of one actor gives the
// later pipeline stages. The pipeline nodes add the lane's status, time, calibration progress,
// solved pose and foot contacts.
#pragma once

#include "pipeline/records/ReconstructedRecords.h"

#include <vector>

namespace quorvel {

// One actor lane of a frame. A lane handed to the triangulation starts with both lists empty;
// each list then holds at most one record.
struct ActorLane {
  std::vector<ReconstructedBody> body;
  std::vector<ReconstructedHands> hands;
};

}  // namespace quorvel
