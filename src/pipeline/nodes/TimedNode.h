// Runs one node and appends how long it took, under a stage name, to the frame's timings; the
// entry is appended even when the node set the stop flag.
#pragma once

#include "pipeline/nodes/PipeNode.h"

#include <string_view>

namespace quorvel {

class TimedNode : public PipeNode {
 public:
  // `stage` must view static text ("copy", "detect", ...): the frames keep the view. The
  // inner node is owned elsewhere and must outlive this one.
  TimedNode(std::string_view stage, PipeNode* inner);

  void Process(PipelineContext& context) override;

 private:
  std::string_view stage_;
  PipeNode* inner_;
};

}  // namespace quorvel
