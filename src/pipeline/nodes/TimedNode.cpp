/*
 * Reads the steady clock before and after the inner node's Process, so wall-clock changes can't
 * distort the result. The entry is appended once the inner call returns; an exception leaves none.
 */
#include "pipeline/nodes/TimedNode.h"

#include "pipeline/records/PipelineContext.h"

#include <chrono>

namespace quorvel {

TimedNode::TimedNode(std::string_view stage, PipeNode* inner) : stage_(stage), inner_(inner) {}

void TimedNode::Process(PipelineContext& context) {
  using Clock = std::chrono::steady_clock;
  const auto start =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  inner_->Process(context);
  const auto end =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  // Divided in double, then narrowed: 2,500,000 ns becomes 2.5 ms.
  context.frame->timings.push_back(
      {stage_, static_cast<float>(static_cast<double>(end - start) / 1e6)});
}

}  // namespace quorvel
