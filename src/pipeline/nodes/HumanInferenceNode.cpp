/*
 * Runs person detection on the incoming images and moves the resulting lists into the context for
 * later stages.
 */
#include "pipeline/nodes/HumanInferenceNode.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel {

HumanInferenceNode::HumanInferenceNode(const std::string& model_folder, const std::string& device)
    : stage_(std::make_unique<PersonDetectionStage>(model_folder, device)) {}

// Takes ownership of a ready stage, which must not be null because Process dereferences it
// unchecked.
HumanInferenceNode::HumanInferenceNode(std::unique_ptr<PersonDetectionStage> stage)
    : stage_(std::move(stage)) {}

void HumanInferenceNode::Process(PipelineContext& context) {
  PersonDetections detections = stage_->Detect(context.frame_set->images);
  context.boxes = std::move(detections.boxes);
  context.box_counts = std::move(detections.counts);
}

}  // namespace quorvel
