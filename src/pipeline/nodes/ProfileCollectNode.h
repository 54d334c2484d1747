// Measures an actor who stands still: feeds lane 0's 3D body of every frame to a standing-pose
// collector and, once the collector holds enough still samples whose older and newer halves
// agree, stores an actor profile (twelve segment lengths, the pelvis offset along the trunk and
// the height, each the median over the samples) in the graph's ProfileSessionState.
//
// Thread safety: none; the measuring pipeline runs it on its owner's thread.
#pragma once

#include "core/ActorProfile.h"
#include "pipeline/nodes/PipeNode.h"
#include "pipeline/records/ReconstructedRecords.h"
#include "pipeline/solve/StandingPoseCollector.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvel {

// The measures of a run of standing samples.
struct StandingMeasures {
  float height_m = 0.0f;
  // The profile's twelve segments and "pelvis_spine_offset".
  std::map<std::string, float> lengths_m;
};

// The medians over samples [first, end) of the collector: each segment of the profile bone
// table over the samples where both of its keypoints are valid; "pelvis_spine_offset", the hip
// centre's offset from the hips' midpoint along the direction to the neck; and the height, the
// head's z above the lowest valid heel or toe. None when any of them has no sample at all.
std::optional<StandingMeasures> MeasureStandingSamples(const StandingPoseCollector& collector,
                                                       std::size_t first,
                                                       std::size_t end);

// The actor profile these measures make: schema "1", topology "halpe26", the height as both its
// height and its measured height, the lengths as its bone lengths, and `created_at` (UTC, ISO
// 8601). Id and name are left for the caller.
ActorProfile ProfileFromMeasures(StandingMeasures measures, std::string created_at);

class ProfileCollectNode : public PipeNode {
 public:
  // Largest gap between the two halves' heights, and between their other measures, metres.
  static constexpr double kHalvesHeightTolerance_m = 0.02;
  static constexpr double kHalvesLengthTolerance_m = 0.01;

  explicit ProfileCollectNode(std::uint64_t needed_samples);

  // Reads the context's session as a ProfileSessionState.
  void Process(PipelineContext& context) override;

  // Drops every sample, so that the next measurement starts from nothing.
  void Reset() { collector_.Reset(); }
  const StandingPoseCollector& Collector() const { return collector_; }

 private:
  StandingPoseCollector collector_;
};

}  // namespace quorvel
