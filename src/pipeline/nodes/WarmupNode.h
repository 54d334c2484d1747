// Runs the person detector and the pose estimator of its pipeline once on the frame set's
// images, so their inference sessions exist before the first real frame. It belongs to the
// first state of the pipelines that use it, so it runs on their first step.
#pragma once

#include "pipeline/nodes/PipeNode.h"

namespace quorvel {

class HumanInferenceNode;
class PoseInferenceNode;

class WarmupNode : public PipeNode {
 public:
  // Both nodes are owned by the same pipeline and outlive this one.
  WarmupNode(HumanInferenceNode* detector, PoseInferenceNode* estimator);

  void Process(PipelineContext& context) override;

 private:
  HumanInferenceNode* detector_;
  PoseInferenceNode* estimator_;
};

}  // namespace quorvel
