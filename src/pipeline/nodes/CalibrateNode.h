// The calibration node of an actor lane: while the actor stands still in view it collects
// standing-pose samples from the lane's 3D body, reports progress and status in the lane each
// step, and when the samples are ready runs the standing calibration. Success stores the
// actor's retargeting data in the lane's session, which moves the lane on to capturing; a
// failure clears the samples and collection starts over.
//
// A lane without an actor model still collects and reports, but is never calibrated: the
// calibration needs the model's skeleton.
//
// Thread safety: none; one node per lane, run on the capture controller's thread.
#pragma once

#include "pipeline/nodes/PipeNode.h"
#include "pipeline/solve/StandingPoseCollector.h"

#include <cstdint>

namespace quorvel {

class CalibrateNode : public PipeNode {
 public:
  CalibrateNode(std::uint64_t samples_needed, bool posture_correction);

  // Needs the context's session to be the lane's MocapSessionState.
  void Process(PipelineContext& context) override;

  const StandingPoseCollector& Collector() const { return collector_; }

 private:
  StandingPoseCollector collector_;
};

}  // namespace quorvel
