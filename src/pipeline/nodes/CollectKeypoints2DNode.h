// Collects the input stages' results into the frame's 2D detections: the flat person boxes
// split per camera by their counts (stopping early when the flat list runs out), and copies of
// the converted bodies and hands. The actor labels are left to the reconstruction.
#pragma once

#include "pipeline/nodes/PipeNode.h"

namespace quorvel {

class CollectKeypoints2DNode : public PipeNode {
 public:
  void Process(PipelineContext& context) override;
};

}  // namespace quorvel
