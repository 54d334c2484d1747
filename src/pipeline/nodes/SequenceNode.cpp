/*
 * Checks the stop flag after each child, not before, so a flag already set on entry still lets the
 * first run.
 */
#include "pipeline/nodes/SequenceNode.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel {

SequenceNode::SequenceNode(std::vector<PipeNode*> children) : children_(std::move(children)) {}

void SequenceNode::Process(PipelineContext& context) {
  for (PipeNode* child : children_) {
    child->Process(context);
    if (context.stop) return;
  }
}

}  // namespace quorvel
