// Runs a fixed list of nodes in order, as one node, and stops at the first that sets the
// context's stop flag. It never clears the flag, so the enclosing state ends its list too.
#pragma once

#include "pipeline/nodes/PipeNode.h"

#include <vector>

namespace quorvel {

class SequenceNode : public PipeNode {
 public:
  // The children are owned elsewhere and must outlive the sequence.
  explicit SequenceNode(std::vector<PipeNode*> children);

  void Process(PipelineContext& context) override;

 private:
  std::vector<PipeNode*> children_;
};

}  // namespace quorvel
