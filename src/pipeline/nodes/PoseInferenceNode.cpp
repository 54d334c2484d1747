/*
 * Forwards images, boxes and box counts to the estimator it owns; if Estimate throws, the context
 * keeps its earlier poses, because the assignment happens after the call returns.
 */
#include "pipeline/nodes/PoseInferenceNode.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel {

PoseInferenceNode::PoseInferenceNode(const std::string& model_folder, const std::string& device)
    : estimator_(MakeOrtPoseEstimator(model_folder, device)) {}

PoseInferenceNode::PoseInferenceNode(std::unique_ptr<PoseEstimator> estimator)
    : estimator_(std::move(estimator)) {}

void PoseInferenceNode::Process(PipelineContext& context) {
  context.poses =
      estimator_->Estimate(context.frame_set->images, context.boxes, context.box_counts);
}

}  // namespace quorvel
