// The last node of the mocap pipeline's capturing state: one actor lane per capture actor,
// each a small pipeline of its own (streaming fit, then calibration until the lane holds the
// actor's retargeting data, then the solve) with its own session state. It runs every lane
// once per frame in lane order and turns the lane records the reconstruction filled into their
// final status (1 calibrating, 2 posed, 3 unposed), remembered in the lane's session.
//
// The lane count is fixed at construction; the tracker assigns persons to lane indices. A lane
// without an actor in a frame still runs, on a record with status 0 and no keypoints.
//
// Thread safety: none; it runs on the capture controller's thread with its pipeline.
#pragma once

#include "core/PipelineConfig.h"
#include "pipeline/nodes/ActorLaneOptions.h"
#include "pipeline/nodes/MocapSessionState.h"
#include "pipeline/nodes/PipeNode.h"
#include "pipeline/nodes/Pipeline.h"
#include "pipeline/records/FrameContext.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvel {

class ActorModel;

class ActorLanesNode : public PipeNode {
 public:
  // One lane per options entry. Without `fit_stage` the lanes have no streaming fit.
  ActorLanesNode(const PipelineConfig& config,
                 const std::vector<ActorLaneOptions>& lanes,
                 bool fit_stage);
  ~ActorLanesNode() override;

  void Process(PipelineContext& context) override;

  // One entry per lane in lane order; entries may be null and the list may be short.
  void SetActorModels(std::vector<const ActorModel*> models);

  // Throws std::out_of_range for a lane that does not exist.
  MocapSessionState& LaneSession(std::size_t lane);
  const MocapSessionState& LaneSession(std::size_t lane) const;

  std::size_t LaneCount() const { return lanes_.size(); }
  // Every lane's state machine in its capturing state; true without lanes.
  bool AllLanesCapturing() const;

  // Appends lane records up to the lane count after a step that did not reach every lane: the
  // last known status of each lane without claiming a pose, at the frame's time.
  void FillMissingLanes(FrameContext& frame) const;

 private:
  struct Lane {
    std::vector<std::unique_ptr<PipeNode>> nodes;
    Pipeline pipeline;
    MocapSessionState session;

    explicit Lane(const ActorLaneOptions& options) : session(options) {}
  };

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<const ActorModel*> actor_models_;
};

}  // namespace quorvel
