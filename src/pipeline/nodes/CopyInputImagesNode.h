// The first input stage: the frame's images become the frame set's images (headers only; the
// pixel buffers are shared). A 2D keypoint replay has none, so its frames have none either.
#pragma once

#include "pipeline/nodes/PipeNode.h"

namespace quorvel {

class CopyInputImagesNode : public PipeNode {
 public:
  void Process(PipelineContext& context) override;
};

}  // namespace quorvel
