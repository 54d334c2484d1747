/*
 * Assigns the incoming set's image list to the frame record being built.
 */
#include "pipeline/nodes/CopyInputImagesNode.h"

#include "pipeline/records/PipelineContext.h"

namespace quorvel {

void CopyInputImagesNode::Process(PipelineContext& context) {
  context.frame->images = context.frame_set->images;
}

}  // namespace quorvel
