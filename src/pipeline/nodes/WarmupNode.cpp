/*
 * Hands the current frame set's images first to the detector's stage and then to the estimator,
 * and writes nothing into the context itself.
 */
#include "pipeline/nodes/WarmupNode.h"

#include "pipeline/nodes/HumanInferenceNode.h"
#include "pipeline/nodes/PoseInferenceNode.h"
#include "pipeline/records/PipelineContext.h"

namespace quorvel {

WarmupNode::WarmupNode(HumanInferenceNode* detector, PoseInferenceNode* estimator)
    : detector_(detector), estimator_(estimator) {}

void WarmupNode::Process(PipelineContext& context) {
  WarmUpPersonDetector(detector_->Stage(), context.frame_set->images);
  estimator_->Estimator().WarmUp(context.frame_set->images);
}

}  // namespace quorvel
