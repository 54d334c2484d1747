/*
 * Builds and steps the state graph: the builder writes straight into the pipeline's state map, so
 * there is no final commit, and RunState works on the one entry that the current number names.
 */
#include "pipeline/nodes/Pipeline.h"

#include "pipeline/records/PipelineContext.h"

#include <utility>

namespace quorvel {

Pipeline::StateBuilder::StateBuilder(Pipeline& pipeline, std::int32_t state)
    : pipeline_(&pipeline), state_(state) {}

Pipeline::StateBuilder& Pipeline::StateBuilder::Add(PipeNode* node) {
  pipeline_->states_[state_].nodes.push_back(node);
  return *this;
}

Pipeline::StateBuilder& Pipeline::StateBuilder::To(std::int32_t target) {
  target_ = target;
  return *this;
}

Pipeline::StateBuilder& Pipeline::StateBuilder::When(Predicate predicate) {
  // Copies the target held at this moment, so To must come before When; without it the transition
  // leads to state 0.
  pipeline_->states_[state_].transitions.push_back({std::move(predicate), target_});
  return *this;
}

Pipeline::StateBuilder& Pipeline::StateBuilder::Always(std::int32_t target) {
  To(target);
  return When([](const PipelineContext&) { return true; });
}

void Pipeline::RunState(PipelineContext& context) {
  context.stop = false;
  const auto found = states_.find(current_);
  if (found == states_.end()) return;
  const State& state = found->second;
  for (PipeNode* node : state.nodes) {
    node->Process(context);
    if (context.stop) break;
  }
  // Reached even when a node stopped the list, so a stopped frame can still change state.
  for (const Transition& transition : state.transitions) {
    if (transition.predicate(context)) {
      current_ = transition.target;
      return;
    }
  }
}

}  // namespace quorvel
