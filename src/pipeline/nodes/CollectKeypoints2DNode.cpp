/*
 * Gathers the detection results scattered over the context into the frame record.
 */
#include "pipeline/nodes/CollectKeypoints2DNode.h"

#include "pipeline/records/PipelineContext.h"

namespace quorvel {

void CollectKeypoints2DNode::Process(PipelineContext& context) {
  Keypoints2DFrame& keypoints = context.frame->keypoints2d;
  keypoints.boxes.assign(context.box_counts.size(), {});
  // Runs on across cameras: counts {2, 1} give boxes 0 and 1 to the first camera and box 2 to the
  // second.
  std::size_t next = 0;
  for (std::size_t c = 0; c < context.box_counts.size(); ++c) {
    for (std::int32_t i = 0; i < context.box_counts[c] && next < context.boxes.size(); ++i) {
      keypoints.boxes[c].push_back(context.boxes[next++]);
    }
  }
  keypoints.body = context.body;
  keypoints.hands = context.hands;
}

}  // namespace quorvel
