// The whole-body pose stage of the graph: every person box of the frame set is estimated in
// one call, and the result (per camera, per box, one pose) replaces the context's `poses`.
// Inference errors propagate to the controller.
#pragma once

#include "pipeline/nodes/PipeNode.h"
#include "pipeline/perception/PoseEstimator.h"

#include <memory>
#include <string>

namespace quorvel {

class PoseInferenceNode : public PipeNode {
 public:
  // The ONNX Runtime estimator of the model folder (UTF-8 path) on `device`; throws like
  // MakeOrtPoseEstimator.
  PoseInferenceNode(const std::string& model_folder, const std::string& device);
  explicit PoseInferenceNode(std::unique_ptr<PoseEstimator> estimator);

  void Process(PipelineContext& context) override;

  // For the warm-up of the same pipeline.
  PoseEstimator& Estimator() { return *estimator_; }

 private:
  std::unique_ptr<PoseEstimator> estimator_;
};

}  // namespace quorvel
