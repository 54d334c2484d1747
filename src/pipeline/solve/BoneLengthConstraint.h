// Pulls a live actor's reconstructed body keypoints toward the bone lengths measured at the
// standing calibration, so the solvers downstream see limbs that do not stretch and shrink
// from frame to frame. Bones are those of the bone-pair table, in its order.
//
// Thread safety: Apply is const and keeps no state; one object serves every frame of a lane.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/solve/BodyKeypointFrame.h"
#include "skeleton/BonePairTable.h"

#include <array>
#include <cstdint>

namespace quorvel {

struct BoneLengthConstraint {
  BoneLengthMode mode = BoneLengthMode::position_based;
  // Passes of the position-based mode.
  std::int32_t iterations = 2;
  // Share of a bone's length error corrected per visit in the position-based mode.
  double stiffness = 0.3;
  // Read by the owner: run before (true) or after (false) the keypoint filters.
  bool before_smoothing = true;
  // Metres, one per bone of the table; 0 or less leaves that bone unconstrained.
  std::array<double, kBonePairCount> target_lengths{};

  // Writes the constrained copy of `in` into `out` (distinct records) and returns `out`.
  BodyKeypointFrame& Apply(BodyKeypointFrame& out, const BodyKeypointFrame& in) const;
};

}  // namespace quorvel
