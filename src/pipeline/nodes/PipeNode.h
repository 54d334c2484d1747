// The base of every pipeline node: one piece of per-frame work that reads and writes the
// pipeline context and the frame being built. A node never throws for a frame it cannot use;
// it sets the context's stop flag, which ends its state's node list for this step.
//
// Ownership: every node is owned by exactly one node list (a vector of owning pointers) of the
// pipeline or actor lane that made it; sequences, timers, warm-up and states hold plain
// pointers, so a node may appear in several of them at once.
//
// Thread safety: none; a pipeline and its nodes run on the capture controller's thread.
#pragma once

namespace quorvel {

class PipelineContext;

class PipeNode {
 public:
  virtual ~PipeNode() = default;
  // Runs the node on the current frame; reports by writing into the context.
  virtual void Process(PipelineContext& context) = 0;
};

}  // namespace quorvel
