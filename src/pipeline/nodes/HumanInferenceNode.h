// The person detection stage of the graph: the frame set's images go through the detection
// stage in one call, and the person boxes of all cameras (camera after camera) with the number
// of boxes per camera replace the context's `boxes` and `box_counts`. Inference errors
// propagate to the controller.
#pragma once

#include "pipeline/nodes/PipeNode.h"
#include "pipeline/perception/PersonDetectionStage.h"

#include <memory>
#include <string>

namespace quorvel {

class HumanInferenceNode : public PipeNode {
 public:
  // The ONNX Runtime detector of the model folder (UTF-8 path) on `device`; throws like the
  // detection stage on an unknown device or a folder without a model.
  HumanInferenceNode(const std::string& model_folder, const std::string& device);
  explicit HumanInferenceNode(std::unique_ptr<PersonDetectionStage> stage);

  void Process(PipelineContext& context) override;

  // For the warm-up of the same pipeline.
  PersonDetectionStage& Stage() { return *stage_; }

 private:
  std::unique_ptr<PersonDetectionStage> stage_;
};

}  // namespace quorvel
