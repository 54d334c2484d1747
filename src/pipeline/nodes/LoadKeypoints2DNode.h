// The input stage of a 2D keypoint replay: takes the cached detections that the replayer put
// into the frame set, rebuilds the context's scratch from them (boxes, counts, bodies, hands)
// for the reconstruction, and moves them, with their actor labels, into the frame. A frame set
// without cached detections sets the stop flag, so the frame gets no reconstruction.
#pragma once

#include "pipeline/nodes/PipeNode.h"

namespace quorvel {

class LoadKeypoints2DNode : public PipeNode {
 public:
  // With `hands` false the cached hands are dropped.
  explicit LoadKeypoints2DNode(bool hands);

  void Process(PipelineContext& context) override;

 private:
  bool hands_;
};

}  // namespace quorvel
